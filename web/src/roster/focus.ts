// Keeping the focus, typed text and caret across a rebuild of the list. The scroll position
// is left to the list itself (no scroll anchoring), since writing it back would force a layout.

interface FieldMark {
  cls: string;
  placeholder: string;
  value: string;
  start: number | null;
  end: number | null;
  dir: 'forward' | 'backward' | 'none';
}

export interface FocusMark {
  field: FieldMark | null;
  rowId: string | null;
  // The position of the focused button among the buttons of its row (or of the list outside
  // the rows); -1 for the row itself.
  button: number;
}

function textField(node: Element | null): HTMLInputElement | HTMLTextAreaElement | null {
  if (node instanceof HTMLTextAreaElement) return node;
  if (node instanceof HTMLInputElement && ['text', 'search'].includes(node.type)) return node;
  return null;
}

export function focusedField(host: HTMLElement): HTMLInputElement | HTMLTextAreaElement | null {
  const a = document.activeElement;
  return a && host.contains(a) ? textField(a) : null;
}

function scopeButtons(host: HTMLElement, row: HTMLElement | null): HTMLButtonElement[] {
  const all = [...(row ?? host).querySelectorAll('button')];
  return row ? all : all.filter((b) => !b.closest('[data-id]'));
}

export function captureFocus(host: HTMLElement): FocusMark {
  const mark: FocusMark = { field: null, rowId: null, button: -1 };
  const a = document.activeElement as HTMLElement | null;
  if (!a || !host.contains(a) || a === host) return mark;
  const f = textField(a);
  if (f) {
    mark.field = {
      cls: f.className, placeholder: f.placeholder, value: f.value, start: f.selectionStart, end: f.selectionEnd,
      dir: f.selectionDirection ?? 'none',
    };
    return mark;
  }
  const row = a.closest<HTMLElement>('[data-id]');
  mark.rowId = row?.dataset.id ?? null;
  if (a instanceof HTMLButtonElement) mark.button = scopeButtons(host, row).indexOf(a);
  else if (!row) mark.rowId = null;
  return mark;
}

export function restoreFocus(host: HTMLElement, mark: FocusMark): void {
  // A kept element still has its focus, text and caret; focusing again would force a layout.
  const a = document.activeElement;
  if (a && a !== host && host.contains(a)) return;
  if (mark.field) {
    const { cls, placeholder } = mark.field;
    const f = [...host.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>('input, textarea')]
      .find((n) => n.className === cls && n.placeholder === placeholder);
    if (!f) return;
    f.value = mark.field.value;
    f.focus({ preventScroll: true });
    if (mark.field.start !== null && mark.field.end !== null) f.setSelectionRange(mark.field.start, mark.field.end, mark.field.dir);
    return;
  }
  const row = mark.rowId !== null ? host.querySelector<HTMLElement>(`[data-id="${CSS.escape(mark.rowId)}"]`) : null;
  if (mark.rowId !== null && !row) return;
  if (mark.button >= 0) scopeButtons(host, row)[mark.button]?.focus({ preventScroll: true });
  else row?.focus({ preventScroll: true });
}
