// Ctrl+End in the editor. The browser takes the caret to the last place of the surface it can show, which
// where the note ends with a block the editor shows rendered (code, a formula, a diagram, HTML) lies in the
// rendered view, which takes no typing: the next letters went nowhere. There the caret goes into a new
// empty paragraph after the block, as the editor does for a click below its last block.

const ZWSP = '\u200b';

function inRenderedView(node: Node, surface: HTMLElement): boolean {
  const element = node instanceof Element ? node : node.parentElement;
  const view = element?.closest('.vditor-ir__preview, [contenteditable="false"]');
  return !!view && surface.contains(view);
}

// Moves the caret to the note's end; false where it is not the surface's to move (the key then goes on).
export function moveCaretToEnd(surface: HTMLElement): boolean {
  const selection = getSelection();
  if (!selection || selection.rangeCount === 0 || !surface.contains(selection.anchorNode)) return false;
  selection.modify('move', 'forward', 'documentboundary');
  const anchor = selection.anchorNode;
  if (!anchor || !surface.contains(anchor) || inRenderedView(anchor, surface)) {
    let last = surface.lastElementChild;
    if (!(last instanceof HTMLParagraphElement && (last.textContent ?? '').replace(ZWSP, '').trim() === '')) {
      last = document.createElement('p');
      last.setAttribute('data-block', '0');
      last.textContent = ZWSP;
      surface.append(last);
    }
    const range = document.createRange();
    range.selectNodeContents(last);
    range.collapse(false);
    selection.removeAllRanges();
    selection.addRange(range);
  }
  surface.scrollTop = surface.scrollHeight;
  return true;
}
