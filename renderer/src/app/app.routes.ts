import type { Routes } from '@angular/router';

export const routes: Routes = [
  { path: 'portfolio', loadComponent: () => import('./portfolio/portfolio.component').then((m) => m.PortfolioComponent) },
  { path: 'quote-servers', loadComponent: () => import('./servers/quote-servers-page.component').then((m) => m.QuoteServersPageComponent) },
  { path: 'quote-history/:id', loadComponent: () => import('./item-dialog/quote-history-page.component').then((m) => m.QuoteHistoryPageComponent) },
  { path: '', pathMatch: 'full', redirectTo: 'portfolio' },
  { path: '**', redirectTo: 'portfolio' },
];
