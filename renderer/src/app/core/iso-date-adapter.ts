// The date adapter of every date and time picker: ISO texts in the input fields, local time.
import { Injectable } from '@angular/core';
import { type MatDateFormats, NativeDateAdapter } from '@angular/material/core';

import { formatDateInput, formatTimeInput, parseDateValue, parseTimeText } from '../logic/common/iso-date';

export const ISO_DATE_FORMATS: MatDateFormats = {
  parse: { dateInput: 'iso-date', timeInput: 'iso-time' },
  display: {
    dateInput: 'iso-date',
    monthYearLabel: { year: 'numeric', month: 'short' },
    dateA11yLabel: { year: 'numeric', month: 'long', day: 'numeric' },
    monthYearA11yLabel: { year: 'numeric', month: 'long' },
    timeInput: 'iso-time',
    timeOptionLabel: 'iso-time',
  },
};

@Injectable()
export class IsoDateAdapter extends NativeDateAdapter {
  override parse(value: unknown, _parseFormat?: unknown): Date | null {
    return parseDateValue(value);
  }

  override format(date: Date, displayFormat: object | string): string {
    if (displayFormat === 'iso-date') return formatDateInput(date);
    if (displayFormat === 'iso-time') return formatTimeInput(date);
    if (!this.isValid(date)) throw new Error('IsoDateAdapter: Cannot format invalid date.');
    return super.format(date, displayFormat);
  }

  override deserialize(value: unknown): Date | null {
    if (typeof value === 'string') {
      if (value === '') return null;
      const parsed = parseDateValue(value);
      return parsed && this.isValid(parsed) ? parsed : this.invalid();
    }
    return super.deserialize(value);
  }

  override parseTime(value: unknown, _parseFormat?: unknown): Date | null {
    if (value instanceof Date) return new Date(value.getTime());
    if (typeof value !== 'string' || value.trim() === '') return null;
    const time = parseTimeText(value);
    if (!time) return this.invalid();
    const today = this.today();
    today.setHours(time.hours, time.minutes, time.seconds, 0);
    return today;
  }
}
