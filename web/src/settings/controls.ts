// Small builders shared by the settings' sections.
import { el } from '../ui/dom';

export function section(id: string, title: string, ...children: (Node | string | null)[]): HTMLElement {
  return el('section', { class: 'set-sec', id }, el('h3', {}, title), ...children);
}

export function note(text: string): HTMLElement {
  return el('p', { class: 'note' }, text);
}

export function acts(...buttons: (HTMLElement | null)[]): HTMLElement {
  return el('div', { class: 'acts' }, ...buttons);
}

export function checkbox(label: string, on: boolean, change: (on: boolean) => void): HTMLElement {
  const box = el('input', { type: 'checkbox' });
  box.checked = on;
  box.addEventListener('change', () => change(box.checked));
  return el('label', { class: 'check' }, box, ' ' + label);
}

// A select whose options carry any value; the chosen value goes to change.
export function select<V>(label: string, options: readonly (readonly [string, V])[], selected: number, change: (v: V) => void): HTMLElement {
  const s = el('select', {}, ...options.map(([text], i) => el('option', { value: String(i) }, text)));
  s.selectedIndex = selected;
  s.addEventListener('change', () => change(options[s.selectedIndex][1]));
  return el('label', { class: 'pick' }, el('span', {}, label), s);
}
