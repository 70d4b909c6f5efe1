import { ChangeDetectionStrategy, Component } from '@angular/core';

@Component({
  selector: 'app-portfolio',
  template: `<p>Portfolio</p>`,
  changeDetection: ChangeDetectionStrategy.OnPush,
})
export class PortfolioPageComponent {}
