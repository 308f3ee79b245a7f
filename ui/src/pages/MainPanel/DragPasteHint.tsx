import { useEffect } from 'react';
import { Text } from '@mantine/core';
import { electronAPI } from '../../shell/electronAPI';
import { useDragPasteStore } from './dragPasteStore';
import './mainPanel.css';

const DRAGGING_CLASS = 'is-drag-pasting';

function markDragging(on: boolean): void {
  document.documentElement.classList.toggle(DRAGGING_CLASS, on);
  document.body.classList.toggle(DRAGGING_CLASS, on);
}

// Follows the core's drag-paste reports: a page-wide drag cursor, the hint pill, and no paste from
// the click that a release over the panel would otherwise cause.
export function DragPasteHint() {
  const dragging = useDragPasteStore((s) => s.dragging);
  const outside = useDragPasteStore((s) => s.outside);
  const source = useDragPasteStore((s) => s.source);

  useEffect(() => {
    let swallowClick = false;
    const unlisten = electronAPI.onDragPasteState((payload) => {
      const p = (payload ?? {}) as { active?: unknown; dragging?: unknown; outside?: unknown };
      const now = p.active === true && p.dragging === true;
      const was = useDragPasteStore.getState().dragging;
      markDragging(now);
      useDragPasteStore.getState().applyState({ dragging: now, outside: p.outside === true });
      if (now && !was) swallowClick = true;
    });
    const onDown = () => {
      swallowClick = false;
    };
    const onClick = (e: MouseEvent) => {
      if (!swallowClick) return;
      swallowClick = false;
      e.stopPropagation();
      e.preventDefault();
    };
    const onUp = () => {
      markDragging(false);
      useDragPasteStore.getState().clear();
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('click', onClick, true);
    window.addEventListener('mouseup', onUp, true);
    return () => {
      unlisten();
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('click', onClick, true);
      window.removeEventListener('mouseup', onUp, true);
      markDragging(false);
    };
  }, []);

  if (!dragging) return null;
  return (
    <div className={outside ? 'drag-paste-hint is-outside' : 'drag-paste-hint'}>
      {source && (
        <span className="drag-paste-hint-source" title={source.label}>
          {source.label}
        </span>
      )}
      <Text size="xs" fw={500} className="drag-paste-hint-text">
        {outside ? '松开鼠标，粘贴到光标下的窗口' : '拖出面板松开即粘贴 · 拖回取消'}
      </Text>
    </div>
  );
}
