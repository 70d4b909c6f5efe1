import type { Routes } from '@angular/router';

export const routes: Routes = [
  { path: 'portfolio', loadComponent: () => import('./portfolio/portfolio.component').then((m) => m.PortfolioComponent) },
  { path: '', pathMatch: 'full', redirectTo: 'portfolio' },
  { path: '**', redirectTo: 'portfolio' },
];
