import { ScrollingModule } from '@angular/cdk/scrolling';
import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import { MatButtonModule } from '@angular/material/button';
import { MAT_DIALOG_DATA, MatDialogModule, MatDialogRef } from '@angular/material/dialog';
import { MatIconModule } from '@angular/material/icon';

import { type ImportTotals, type PreviewRow, canImportPreview, previewStatusChip, previewSummary, previousMarks } from '../logic/io/import-rows';
import { DialogTitleComponent } from '../dialogs/dialog-title.component';

export interface CsvImportPreviewData {
  title: string;
  fileName: string;
  itemCount?: number;
  totals: ImportTotals;
  rows: PreviewRow[];
  allowUnchangedOnly?: boolean;
  // How the file's times were read (the CSV imports); absent for a download.
  timeRules?: string;
}

// The rows an import found, before anything is stored; answers true for "Import".
@Component({
  selector: 'app-csv-import-preview-dialog',
  imports: [DialogTitleComponent, MatDialogModule, MatButtonModule, MatIconModule, ScrollingModule],
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <app-dialog-title [title]="data.title" (closed)="ref.close(false)" />
    <mat-dialog-content>
      <div class="summary">
        <div><span class="label">Symbol / File:</span> {{ data.fileName }}</div>
        @if (data.itemCount !== undefined) {
          <div><span class="label">Items:</span> {{ data.itemCount }}</div>
        }
        <div class="rows-summary"><span class="label">Rows:</span> {{ summary }}</div>
        @if (data.timeRules) {
          <div class="time-rules">{{ data.timeRules }}</div>
        }
      </div>
      <div class="table" role="table">
        <div class="row head" role="row">
          <span class="c-line" role="columnheader">Line</span>
          <span class="c-symbol" role="columnheader">Symbol</span>
          <span class="c-details" role="columnheader">Details</span>
          <span class="c-status" role="columnheader">Status</span>
        </div>
        <cdk-virtual-scroll-viewport class="viewport" [style.height.px]="viewportPx" [itemSize]="34" minBufferPx="400" maxBufferPx="800">
          <div *cdkVirtualFor="let r of rows(); let i = index" class="row" role="row">
            <span class="c-line">{{ r.line }}</span>
            <span class="c-symbol" [title]="r.symbol || '—'">{{ r.symbol || '—' }}</span>
            <span class="c-details">
              <span class="details" [title]="r.details">{{ r.details }}</span>
              @if (marks.get(i); as m) {
                <span class="previous" [class.same]="m === 'same'" [class.differs]="m === 'differs'">Previous: {{ r.previousDetails }}</span>
              }
            </span>
            <span class="c-status">
              <span class="chip" [class]="'chip ' + r.status" [title]="chip(r).label">
                <mat-icon>{{ chip(r).icon }}</mat-icon><span class="chip-label">{{ chip(r).label }}</span>
              </span>
            </span>
          </div>
        </cdk-virtual-scroll-viewport>
      </div>
    </mat-dialog-content>
    <mat-dialog-actions align="end">
      <button mat-button type="button" (click)="ref.close(false)">Cancel</button>
      <button mat-flat-button type="button" [disabled]="!canImport" (click)="ref.close(true)">Import</button>
    </mat-dialog-actions>
  `,
  styles: `
    .summary {
      display: grid;
      gap: 2px;
      margin-bottom: 10px;
    }
    .label {
      font-weight: 500;
    }
    .time-rules {
      font-size: 12px;
      color: rgba(0, 0, 0, 0.64);
    }
    .table {
      border: 1px solid rgba(0, 0, 0, 0.12);
      border-radius: 6px;
      overflow: hidden;
    }
    .viewport {
      max-height: 52vh;
    }
    .row {
      display: grid;
      grid-template-columns: 64px 200px minmax(0, 1fr) 220px;
      gap: 8px;
      align-items: center;
      height: 34px;
      padding: 0 10px;
      box-sizing: border-box;
      border-bottom: 1px solid rgba(0, 0, 0, 0.06);
      font-size: 13px;
    }
    .row.head {
      font-weight: 600;
      background: #f4f6fa;
    }
    .c-symbol,
    .details,
    .previous {
      white-space: nowrap;
      overflow: hidden;
      text-overflow: ellipsis;
    }
    .c-details {
      display: flex;
      flex-direction: column;
      min-width: 0;
      line-height: 1.15;
    }
    .previous {
      font-size: 11px;
    }
    .previous.same {
      color: #2e7d32;
    }
    .previous.differs {
      color: #c62828;
    }
    .chip {
      display: inline-flex;
      align-items: center;
      gap: 4px;
      padding: 2px 8px;
      border-radius: 12px;
      max-width: 100%;
      font-size: 12px;
      box-sizing: border-box;
    }
    .chip mat-icon {
      font-size: 16px;
      width: 16px;
      height: 16px;
      flex: none;
    }
    .chip-label {
      white-space: nowrap;
      overflow: hidden;
      text-overflow: ellipsis;
    }
    .chip.ok {
      background: #e8f5e9;
      color: #2e7d32;
    }
    .chip.unchanged {
      background: #e3f2fd;
      color: #1565c0;
    }
    .chip.duplicate {
      background: #fff3e0;
      color: #e65100;
    }
    .chip.invalid {
      background: #ffebee;
      color: #c62828;
    }
  `,
})
export class CsvImportPreviewDialogComponent {
  readonly data = inject<CsvImportPreviewData>(MAT_DIALOG_DATA);
  readonly ref = inject<MatDialogRef<CsvImportPreviewDialogComponent, boolean>>(MatDialogRef);
  readonly rows = computed(() => this.data.rows);
  readonly summary = previewSummary(this.data.totals);
  readonly marks = previousMarks(this.data.rows);
  readonly canImport = canImportPreview(this.data.totals, this.data.allowUnchangedOnly === true);
  readonly chip = previewStatusChip;
  // Tall enough for the rows, up to 16 of them; the style caps it at 52 % of the window.
  readonly viewportPx = Math.max(1, Math.min(this.data.rows.length, 16)) * 34;
}
