import type { MatDialog, MatDialogRef } from '@angular/material/dialog';

import type { QuoteServer } from '../logic/models';
import { ServerFormComponent, type ServerFormData } from './server-form.component';

// Opens the quote-server dialog; it closes with the server to save, or nothing.
export function openServerForm(dialog: MatDialog, data: ServerFormData): MatDialogRef<ServerFormComponent, QuoteServer | undefined> {
  return dialog.open<ServerFormComponent, ServerFormData, QuoteServer | undefined>(ServerFormComponent, {
    width: '95vw',
    maxWidth: '1100px',
    maxHeight: '90vh',
    autoFocus: 'first-tabbable',
    data,
  });
}
