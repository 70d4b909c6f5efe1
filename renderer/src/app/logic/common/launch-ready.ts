// The page's one report that its launch is over: the start-up has ended and, when it opened a
// portfolio, the table is drawn with its figures (prices and the metrics asked for after them), or
// the start-up waits for the person in a first-start dialog. The
// screenshot mode photographs the window once this report and the chart's (below) have come, and the
// window benchmark times a launch by it.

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

// The chart's report that its first picture is on screen: the chart is made and has drawn what its
// loads left (prices, the hint to select items, or the load's error), with no load running. Sent
// once per page, after the paint; the screenshot mode waits for it after the launch's report.
export class ChartFirstDraw {
  private made = false;
  private settled = false;
  private sent = false;

  constructor(
    private readonly report: () => void,
    private readonly afterPaint: (fn: () => void) => void,
  ) {}

  // The chart object exists and has drawn the data of the moment.
  chartMade(): void {
    this.made = true;
    this.check();
  }

  // A load began or ended; `running` loads have not ended yet.
  loads(running: number): void {
    this.settled = running === 0;
    this.check();
  }

  private check(): void {
    if (this.sent || !this.made || !this.settled) return;
    this.sent = true;
    this.afterPaint(() => this.report());
  }
}
