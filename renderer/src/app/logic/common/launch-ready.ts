// The page's one report that its launch is over: the start-up has ended and, when it opened a
// portfolio, the table is drawn with its figures (prices and the metrics asked for after them). The
// screenshot mode photographs the window on this report and the window benchmark times a launch by it.

export class LaunchReady {
  private startupEnded = false;
  private figuresDrawn = false;
  private sent = false;

  // `report` sends the report; `afterPaint` runs its callback once what is drawn now is on screen.
  constructor(
    private readonly report: () => void,
    private readonly afterPaint: (fn: () => void) => void,
  ) {}

  // The start-up sequence has ended; `withTable` when it opened a portfolio whose table is shown.
  startup(withTable: boolean): void {
    this.startupEnded = true;
    if (!withTable) this.figuresDrawn = true;
    this.check();
  }

  // The table's figures of the launch are applied.
  figures(): void {
    this.figuresDrawn = true;
    this.check();
  }

  get reported(): boolean {
    return this.sent;
  }

  private check(): void {
    if (this.sent || !this.startupEnded || !this.figuresDrawn) return;
    this.sent = true;
    this.afterPaint(() => this.report());
  }
}
