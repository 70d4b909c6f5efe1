// Opening helpers for the shared dialogs.
import { Injectable, inject } from '@angular/core';
import { MatDialog, type MatDialogConfig, type MatDialogRef } from '@angular/material/dialog';
import { firstValueFrom } from 'rxjs';

import { startsOnCancel } from '../logic/common/dialog-texts';
import { ConfirmDialogComponent, type ConfirmDialogData } from './confirm-dialog.component';
import { InfoDialogComponent, type InfoDialogData } from './info-dialog.component';

type Options = Omit<MatDialogConfig, 'data'>;

@Injectable({ providedIn: 'root' })
export class DialogsService {
  readonly dialog = inject(MatDialog);

  openConfirm(data: ConfirmDialogData, options: Options = {}): MatDialogRef<ConfirmDialogComponent, boolean> {
    const autoFocus = startsOnCancel(data.confirmLabel, data.showCancel) ? 'button.cancel' : 'first-tabbable';
    return this.dialog.open(ConfirmDialogComponent, { autoFocus, ...options, data });
  }

  // The dialog and its confirmed$ stream; the opener runs the action and closes the dialog.
  openBlockingConfirm(title: string, message: string, options: Pick<ConfirmDialogData, 'showCancel' | 'cancelLabel' | 'confirmLabel'> & Options = {}) {
    const { showCancel, cancelLabel, confirmLabel, ...config } = options;
    const ref = this.dialog.open(ConfirmDialogComponent, {
      autoFocus: startsOnCancel(confirmLabel, showCancel) ? 'button.cancel' : 'button.confirm',
      ...config,
      data: { title, message, showCancel, cancelLabel, confirmLabel, blocking: true },
    });
    return { ref, confirmed$: ref.componentInstance.confirmed$ };
  }

  // A message box: confirm label "OK", no cancel button.
  openMessageDialog(title: string, message: string, options: Options = {}): MatDialogRef<ConfirmDialogComponent, boolean> {
    return this.openConfirm({ title, message, confirmLabel: 'OK', showCancel: false }, options);
  }

  openInfoDialog(
    title: string,
    message: string,
    details?: string | null,
    options: Options & Partial<InfoDialogData> = {},
  ): MatDialogRef<InfoDialogComponent, boolean> {
    const { iconSrc, closeLabel, ...config } = options;
    return this.dialog.open(InfoDialogComponent, { width: '42rem', maxWidth: '95vw', ...config, data: { title, message, details, iconSrc, closeLabel } });
  }

  // Resolves when the dialog closes, with its value.
  closed<T>(ref: MatDialogRef<unknown, T>): Promise<T | undefined> {
    return firstValueFrom(ref.afterClosed());
  }
}
