import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { ActionIcon, Portal } from '@mantine/core';
import { IconX, IconZoomIn, IconZoomOut, IconZoomReset } from '@tabler/icons-react';

const MIN_ZOOM = 0.1;
const MAX_ZOOM = 8;

export function clampZoom(value: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, value));
}

interface Props {
  src: string;
  alt: string;
  onClose(): void;
}

export function ImageLightbox({ src, alt, onClose }: Props) {
  const [zoom, setZoomState] = useState(1);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const drag = useRef<{ x: number; y: number; from: { x: number; y: number } } | null>(null);
  // The portal puts the dialog into the page after the first render: the wheel listener waits for it.
  const [root, setRoot] = useState<HTMLDivElement | null>(null);

  const setZoom = (value: number) => {
    setZoomState(clampZoom(value));
    if (value === 1) setOffset({ x: 0, y: 0 });
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);

  // A non-passive listener, so the wheel zooms instead of scrolling the page.
  useEffect(() => {
    if (!root) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      setZoomState((z) => clampZoom(e.deltaY < 0 ? z * 1.15 : z / 1.15));
    };
    root.addEventListener('wheel', onWheel, { passive: false });
    return () => root.removeEventListener('wheel', onWheel);
  }, [root]);

  useEffect(() => {
    const move = (e: PointerEvent) => {
      const d = drag.current;
      if (d) setOffset({ x: d.from.x + e.clientX - d.x, y: d.from.y + e.clientY - d.y });
    };
    const up = () => (drag.current = null);
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
  }, []);

  const startDrag = (e: ReactPointerEvent) => {
    if (zoom <= 1) return;
    e.preventDefault();
    drag.current = { x: e.clientX, y: e.clientY, from: offset };
  };

  return (
    <Portal>
      <div
        ref={setRoot}
        className="vx-lightbox"
        role="dialog"
        aria-label="图片预览"
        onPointerDown={(e) => {
          if (e.target === e.currentTarget) onClose();
        }}
      >
        <div className="vx-lightbox-toolbar">
          <ActionIcon variant="subtle" color="gray" title="缩小（滚轮）" onClick={() => setZoom(zoom / 1.25)}>
            <IconZoomOut size={16} />
          </ActionIcon>
          <span className="vx-lightbox-zoom">{Math.round(zoom * 100)}%</span>
          <ActionIcon variant="subtle" color="gray" title="放大（滚轮）" onClick={() => setZoom(zoom * 1.25)}>
            <IconZoomIn size={16} />
          </ActionIcon>
          <ActionIcon variant="subtle" color="gray" title="重置为适应大小" onClick={() => setZoom(1)}>
            <IconZoomReset size={16} />
          </ActionIcon>
          <ActionIcon variant="subtle" color="gray" title="关闭（Esc）" onClick={onClose}>
            <IconX size={16} />
          </ActionIcon>
        </div>
        <img
          src={src}
          alt={alt}
          draggable={false}
          style={{
            transform: `translate(${offset.x}px, ${offset.y}px) scale(${zoom})`,
            cursor: zoom > 1 ? 'grab' : 'zoom-out',
          }}
          onPointerDown={startDrag}
          onClick={() => {
            if (zoom <= 1) onClose();
          }}
          onDoubleClick={() => setZoom(1)}
        />
      </div>
    </Portal>
  );
}
