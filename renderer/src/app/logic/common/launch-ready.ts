// The page's one report that its launch is over: the start-up has ended and, when it opened a
// portfolio, the table is drawn with its figures (prices and the metrics asked for after them), or
// the start-up waits for the person in a first-start dialog. The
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

  // The start-up waits for the person (a first-start dialog is open): the page is as ready as it
  // gets without them, so the report goes now.
  waitingForUser(): void {
    this.startupEnded = true;
    this.figuresDrawn = true;
    this.check(2);
  }

  // The table's figures of the launch are applied.
  figures(): void {
    this.figuresDrawn = true;
    this.check();
  }

  get reported(): boolean {
    return this.sent;
  }

  // `paints`: how many paints to wait for (a dialog's first paint starts its opening transition).
  private check(paints = 1): void {
    if (this.sent || !this.startupEnded || !this.figuresDrawn) return;
    this.sent = true;
    const after = (n: number) => this.afterPaint(() => (n > 1 ? after(n - 1) : this.report()));
    after(paints);
  }
}
