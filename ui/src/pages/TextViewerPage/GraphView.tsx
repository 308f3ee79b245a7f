import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ActionIcon, Text } from '@mantine/core';
import { IconChevronLeft, IconChevronRight, IconMinus, IconPlus } from '@tabler/icons-react';
import { CARD_WIDTH, edgePath, graphLayout, scrollToReveal } from './graphLayout';
import { isContainer, toggledIn } from './jsonTools';

export function GraphView({ value, rowActions }: { value: unknown; rowActions: (path: string, value: unknown) => React.ReactNode }) {
  const [expanded, setExpanded] = useState<Set<string>>(new Set(['$']));
  useEffect(() => setExpanded(new Set(['$'])), [value]);
  const layout = useMemo(() => graphLayout(value, expanded), [value, expanded]);
  const scroller = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; left: number; top: number } | null>(null);
  // A card just opened is scrolled into sight: child cards start one 420-pixel column further right.
  const [reveal, setReveal] = useState<string | null>(null);
  useLayoutEffect(() => {
    const el = scroller.current;
    const card = reveal === null ? undefined : layout.cards.find((c) => c.path === reveal);
    if (!el || !card) return;
    setReveal(null);
    const view = { left: el.scrollLeft, top: el.scrollTop, width: el.clientWidth, height: el.clientHeight };
    el.scrollTo({ ...scrollToReveal(view, card), behavior: 'smooth' });
  }, [layout, reveal]);

  if (!isContainer(value)) {
    return <Text c="dimmed">根节点不是对象或数组，图视图不适用——请用树形查看</Text>;
  }
  const toggle = (path: string) => {
    if (!expanded.has(path)) setReveal(path);
    setExpanded((old) => toggledIn(old, path));
  };

  return (
    <div
      ref={scroller}
      className="jv-graph"
      onMouseDown={(e) => {
        if (e.button !== 0 || e.target !== e.currentTarget.firstChild) return;
        const el = scroller.current!;
        drag.current = { x: e.clientX, y: e.clientY, left: el.scrollLeft, top: el.scrollTop };
      }}
      onMouseMove={(e) => {
        if (!drag.current) return;
        const el = scroller.current!;
        el.scrollLeft = drag.current.left - (e.clientX - drag.current.x);
        el.scrollTop = drag.current.top - (e.clientY - drag.current.y);
      }}
      onMouseUp={() => (drag.current = null)}
      onMouseLeave={() => (drag.current = null)}
    >
      <div className="jv-graph-canvas" style={{ width: layout.width, height: layout.height }}>
        <svg className="jv-graph-edges" width={layout.width} height={layout.height}>
          {layout.edges.map((edge, i) => (
            <path key={i} d={edgePath(edge)} fill="none" stroke="currentColor" strokeOpacity={0.35} strokeWidth={1.2} />
          ))}
        </svg>
        {layout.cards.map((card) => (
          <div key={card.path} className="jv-card" style={{ left: card.x, top: card.y, width: CARD_WIDTH, height: card.height }}>
            <div className="jv-card-title" style={{ height: card.titleHeight }}>
              <span className="jv-key jv-card-name">{card.name}</span>
              <ToggleIcon
                label={card.expanded ? '折叠本卡片' : '展开本卡片'}
                open={card.expanded}
                onClick={() => toggle(card.path)}
                icons={[IconMinus, IconPlus]}
              />
            </div>
            {card.rows.map((row, i) => (
              <div key={i} className="jv-card-row jv-row" style={{ height: row.height }}>
                <span className="jv-key">{row.key}</span> : <span className={row.stringLike ? 'jv-string' : 'jv-number'}>{row.value}</span>
                {row.child && rowActions(row.child, row.raw)}
                {row.child && (
                  <ToggleIcon
                    label={expanded.has(row.child) ? '折叠子卡片' : '展开为子卡片'}
                    open={expanded.has(row.child)}
                    onClick={() => toggle(row.child!)}
                    icons={[IconChevronLeft, IconChevronRight]}
                  />
                )}
              </div>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

type TablerIcon = typeof IconPlus;

// A small icon button that keeps the card's text layout: the label is its tooltip and accessible name.
function ToggleIcon({ label, open, onClick, icons }: { label: string; open: boolean; onClick: () => void; icons: [TablerIcon, TablerIcon] }) {
  const Icon = open ? icons[0] : icons[1];
  return (
    <ActionIcon className="jv-card-toggle" size={20} variant="subtle" title={label} aria-label={label} onClick={onClick}>
      <Icon size={14} />
    </ActionIcon>
  );
}
