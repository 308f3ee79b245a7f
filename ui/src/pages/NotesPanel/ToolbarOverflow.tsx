// Keeps the editor's toolbar on one row: the buttons that do not fit are hidden from the end and offered
// in a "更多" menu at the row's end instead of wrapping onto further rows (in the 420 px panel they took
// three rows, a fifth of the height). A menu entry clicks the hidden button, so the editor handles it
// exactly as a click on the toolbar (the editor dispatches clicks on its own buttons the same way for
// its hotkeys).
import { useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { Menu } from '@mantine/core';

const OVERFLOWED = 'vx-toolbar-overflowed';
const MORE = 'vx-toolbar-more';
const DISABLED = 'vditor-menu--disabled';

// The toolbar's entries, not counting the "更多" slot.
function entries(toolbar: HTMLElement): HTMLElement[] {
  return Array.from(toolbar.children).filter((el): el is HTMLElement => el instanceof HTMLElement && !el.classList.contains(MORE));
}

const isDivider = (el: HTMLElement) => el.classList.contains('vditor-toolbar__divider');

// Hides entries from the end until the rest and `more` fit on the first row; the first entry always
// stays. Answers the hidden buttons in toolbar order.
export function fitToolbar(toolbar: HTMLElement, more: HTMLElement): HTMLButtonElement[] {
  const all = entries(toolbar);
  for (const el of all) el.classList.remove(OVERFLOWED);
  more.classList.add(OVERFLOWED);
  // Dividers sit lower in the row than buttons: an entry is on the first row when it starts above its end.
  const onFirstRow = (el: HTMLElement) => el.offsetTop < all[0].offsetTop + all[0].offsetHeight;
  if (all.length === 0 || all.every(onFirstRow)) return [];
  more.classList.remove(OVERFLOWED);
  let shown = all.length;
  const hide = () => all[--shown].classList.add(OVERFLOWED);
  while (shown > 1 && !(onFirstRow(more) && onFirstRow(all[shown - 1]))) hide();
  // No divider right before the menu.
  while (shown > 1 && isDivider(all[shown - 1])) hide();
  return all
    .slice(shown)
    .filter((el) => !isDivider(el))
    .map((el) => el.querySelector<HTMLButtonElement>(':scope > button[data-type]'))
    .filter((b): b is HTMLButtonElement => b !== null);
}

// "粗体 <Ctrl+B>" → label "粗体", keys "Ctrl+B".
export function splitTip(tip: string): { label: string; keys: string | null } {
  const match = /^(.*?)\s*<([^<>]+)>$/.exec(tip);
  return match ? { label: match[1], keys: match[2] } : { label: tip, keys: null };
}

// The hidden button's own icon, shown in its menu entry.
function ButtonIcon({ button }: { button: HTMLButtonElement }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const svg = button.querySelector('svg');
    if (ref.current && svg) ref.current.replaceChildren(svg.cloneNode(true));
  }, [button]);
  return <span ref={ref} className="vx-toolbar-menu-icon" aria-hidden />;
}

export function ToolbarOverflow({ toolbar }: { toolbar: HTMLElement }) {
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  const [hidden, setHidden] = useState<HTMLButtonElement[]>([]);
  const [, setOpenCount] = useState(0);

  useLayoutEffect(() => {
    const more = document.createElement('div');
    more.className = `vditor-toolbar__item ${MORE} ${OVERFLOWED}`;
    toolbar.append(more);
    setSlot(more);
    // The row's width follows the editor's, never the buttons shown in it.
    const host = toolbar.parentElement ?? toolbar;
    let width = -1;
    const fit = () => {
      if (host.clientWidth === width) return;
      width = host.clientWidth;
      setHidden(fitToolbar(toolbar, more));
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(host);
    return () => {
      observer.disconnect();
      for (const el of entries(toolbar)) el.classList.remove(OVERFLOWED);
      more.remove();
      setSlot(null);
    };
  }, [toolbar]);

  if (!slot || hidden.length === 0) return null;
  return createPortal(
    <Menu position="bottom-end" shadow="md" withinPortal returnFocus={false} onOpen={() => setOpenCount((n) => n + 1)}>
      <Menu.Target>
        <button type="button" className="vditor-tooltipped vditor-tooltipped__nw" aria-label="更多">
          <svg>
            <use xlinkHref="#vditor-icon-more" />
          </svg>
        </button>
      </Menu.Target>
      <Menu.Dropdown data-testid="note-toolbar-more">
        {hidden.map((button) => {
          const { label, keys } = splitTip(button.getAttribute('aria-label') ?? '');
          return (
            <Menu.Item
              key={button.dataset.type}
              leftSection={<ButtonIcon button={button} />}
              rightSection={keys && <span className="vx-toolbar-menu-keys">{keys}</span>}
              disabled={button.classList.contains(DISABLED)}
              // The editor keeps its selection while the menu has the focus, and the action goes there.
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => button.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))}
            >
              {label}
            </Menu.Item>
          );
        })}
      </Menu.Dropdown>
    </Menu>,
    slot,
  );
}
