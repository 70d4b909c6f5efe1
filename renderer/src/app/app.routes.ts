import type { Routes } from '@angular/router';

export const routes: Routes = [
  { path: 'portfolio', loadComponent: () => import('./portfolio/portfolio-page.component').then((m) => m.PortfolioPageComponent) },
  { path: '', pathMatch: 'full', redirectTo: 'portfolio' },
  { path: '**', redirectTo: 'portfolio' },
];
