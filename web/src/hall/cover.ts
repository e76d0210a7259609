// Whether a modal dialog or a poster covers the page: the hall behind it is not watched, and
// without a GPU every frame it drew there would be painted again under the backdrop, also in the
// frame that shows a new poster.

const OPEN_MODAL = 'dialog[open]';
const POSTER_OPEN = 'poster-open';

export class Cover {
  private on = false;

  constructor(private readonly root: Document, private readonly changed: () => void) {
    this.on = this.read();
    // A dialog opens and closes by its `open` attribute; dialogs live on the body, and one taken
    // out while open (the theme chooser removes itself) is a change of the body's children.
    const update = () => this.update();
    new MutationObserver(update).observe(root.body, { subtree: true, attributes: true, attributeFilter: ['open'] });
    new MutationObserver(update).observe(root.body, { childList: true });
    // A poster over the whole window marks the body.
    new MutationObserver(update).observe(root.body, { attributes: true, attributeFilter: ['class'] });
  }

  get covered(): boolean {
    return this.on;
  }

  private read(): boolean {
    return this.root.body.classList.contains(POSTER_OPEN) || this.root.querySelector(OPEN_MODAL) !== null;
  }

  private update(): void {
    const now = this.read();
    if (now === this.on) return;
    this.on = now;
    this.changed();
  }
}
