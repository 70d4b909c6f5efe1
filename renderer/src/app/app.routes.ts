import type { Routes } from '@angular/router';

// The portfolio screen is the launch's first screen: its code is fetched from the page's first line on
// (while the start-up asks the core for the settings and the portfolio), not once the router asks for
// it. A failed fetch is not kept, so that the router's next try fetches again.
let portfolioScreen: Promise<typeof import('./portfolio/portfolio.component')> | null = null;
export function prefetchPortfolioScreen(): Promise<typeof import('./portfolio/portfolio.component')> {
  portfolioScreen ??= import('./portfolio/portfolio.component').catch((err: unknown) => {
    portfolioScreen = null;
    throw err;
  });
  return portfolioScreen;
}

export const routes: Routes = [
  { path: 'portfolio', loadComponent: () => prefetchPortfolioScreen().then((m) => m.PortfolioComponent) },
  { path: 'quote-servers', loadComponent: () => import('./servers/quote-servers-page.component').then((m) => m.QuoteServersPageComponent) },
  { path: 'quote-history/:id', loadComponent: () => import('./item-dialog/quote-history-page.component').then((m) => m.QuoteHistoryPageComponent) },
  { path: '', pathMatch: 'full', redirectTo: 'portfolio' },
  { path: '**', redirectTo: 'portfolio' },
];
