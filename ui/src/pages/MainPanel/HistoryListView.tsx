import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type Key, type ReactNode } from 'react';
import { ActionIcon, Button, Center, Loader, Text, TextInput } from '@mantine/core';
import { IconArrowBarToDown, IconArrowBarToUp, IconSearch, IconX } from '@tabler/icons-react';
import { observeElementRect, useVirtualizer } from '@tanstack/react-virtual';
import { useComposedText } from '../../search/useComposedText';
import { electronAPI } from '../../shell/electronAPI';
import type { KindFilter } from './clipboardStore';

export const KIND_CHIPS: { value: KindFilter | null; label: string }[] = [
  { value: null, label: '全部' },
  { value: 'text', label: '文本' },
  { value: 'link', label: '链接' },
  { value: 'image', label: '图片' },
  { value: 'file', label: '文件' },
  { value: 'video', label: '视频' },
  { value: 'audio', label: '音频' },
];

export function KindChips({ value, onChange }: { value: KindFilter | null; onChange: (filter: KindFilter | null) => void }) {
  return (
    <div className="vx-chip-row" role="group">
      {KIND_CHIPS.map((chip) => {
        const active = chip.value === value;
        return (
          <Button
            key={chip.label}
            size="compact-xs"
            radius="xl"
            variant={active ? 'filled' : 'default'}
            aria-pressed={active}
            // The active chip clicked again removes the filter.
            onClick={() => onChange(active ? null : chip.value)}
          >
            {chip.label}
          </Button>
        );
      })}
    </div>
  );
}

export interface SearchBoxProps {
  value: string;
  onChange: (text: string) => void;
  name?: string;
  placeholder?: string;
  clearTitle?: string;
  style?: CSSProperties;
}

// A press on the field asks for the keyboard focus: the panel may have been shown without it.
export function SearchBox({
  value,
  onChange,
  name = 'clipboard-search',
  placeholder = '搜索内容、拼音或首字母…',
  clearTitle = '清空搜索',
  style,
}: SearchBoxProps) {
  const text = useComposedText(value, onChange);
  return (
    <TextInput
      size="xs"
      style={style}
      name={name}
      autoComplete="off"
      placeholder={placeholder}
      leftSection={<IconSearch size={14} />}
      {...text}
      onMouseDown={() => electronAPI.requestWindowFocus().catch(() => {})}
      rightSection={
        text.value ? (
          <ActionIcon size="sm" variant="subtle" color="gray" title={clearTitle} aria-label={clearTitle} onClick={() => onChange('')}>
            <IconX size={14} />
          </ActionIcon>
        ) : null
      }
    />
  );
}

const EDGE_PX = 8;
const LOAD_MORE_EDGE_PX = 4;
// A card's height before it is measured (a one-line text card), and the space between cards.
const CARD_ESTIMATE_PX = 64;
const CARD_GAP_PX = 6;

export interface HistoryListViewProps {
  header?: ReactNode;
  kind: KindFilter | null;
  onKind: (filter: KindFilter | null) => void;
  search: string;
  onSearch: (text: string) => void;
  showSpinner: boolean;
  emptyText: string | null;
  // The list's cards: only those in view (and a few around them) are drawn, at any length.
  count: number;
  itemKey: (index: number) => Key;
  renderItem: (index: number) => ReactNode;
  // Changes whenever the list's content does, so the scroll buttons are re-evaluated.
  contentKey: unknown;
  // Names the list shown (its filter and search): another one starts at its top.
  listKey: string;
  hasMore: boolean;
  loadingMore: boolean;
  loadMoreLabel: string;
  onLoadMore: () => void;
  counts: string;
}

export function HistoryListView(props: HistoryListViewProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [edges, setEdges] = useState({ top: false, bottom: false });
  const { hasMore, onLoadMore } = props;
  const virtualizer = useVirtualizer({
    count: props.count,
    getScrollElement: () => scroller.current,
    estimateSize: () => CARD_ESTIMATE_PX,
    getItemKey: props.itemKey,
    gap: CARD_GAP_PX,
    overscan: 4,
    // Cards are drawn in the first frame, before the list has been measured: as many as the window's
    // height can show.
    initialRect: { width: 400, height: window.innerHeight },
    // While another page (settings) hides the list it keeps the cards it shows, as when all were drawn.
    observeElementRect: (instance, report) => observeElementRect(instance, (rect) => rect.height > 0 && report(rect)),
  });
  // A card measured at another height than first drawn moves the view only when it lies wholly above
  // it; a list at its top stays there (the list's own offset could be stale while its tab was hidden).
  virtualizer.shouldAdjustScrollPositionOnItemSizeChange = (item, _delta, instance) => {
    const top = instance.scrollElement?.scrollTop ?? 0;
    return top > 0 && item.end <= top;
  };

  // The cards in view and where each starts against the view's top, as last scrolled or drawn.
  const inView = useRef<{ key: Key; index: number; offset: number }[]>([]);
  const noteInView = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const top = el.scrollTop;
    inView.current =
      top <= 0
        ? []
        : virtualizer
            .getVirtualItems()
            .filter((item) => item.end > top && item.start < top + el.clientHeight)
            .map((item) => ({ key: item.key, index: item.index, offset: item.start - top }));
  }, [virtualizer]);

  // Another list (a filter, a search) starts at its top, not at the offset the last one was scrolled to.
  const shownList = useRef(props.listKey);
  useLayoutEffect(() => {
    if (shownList.current === props.listKey) return;
    shownList.current = props.listKey;
    inView.current = [];
    scroller.current?.scrollTo({ top: 0 });
  }, [props.listKey]);

  // A change of the same list (a pin, a delete, a new copy) keeps the cards in view where they were: the
  // first one still listed that kept its place among the others (not the one pinned away) is put back
  // at its offset. A list at its top stays at its top.
  const { itemKey, count } = props;
  useLayoutEffect(() => {
    const el = scroller.current;
    const seen = inView.current;
    if (!el || seen.length === 0) return;
    const indexOf = new Map<Key, number>();
    for (let i = 0; i < count; i++) indexOf.set(itemKey(i), i);
    let best: { index: number; offset: number; moved: number } | null = null;
    for (const card of seen) {
      const index = indexOf.get(card.key);
      if (index === undefined) continue;
      const moved = Math.abs(index - card.index);
      if (!best || moved < best.moved) best = { index, offset: card.offset, moved };
    }
    if (!best) return;
    const start = virtualizer.getOffsetForIndex(best.index, 'start')?.[0];
    if (start === undefined || Math.abs(el.scrollTop - (start - best.offset)) < 1) return;
    virtualizer.scrollToOffset(Math.max(0, start - best.offset));
  }, [props.contentKey]);

  const measure = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    noteInView();
    const fromBottom = el.scrollHeight - el.clientHeight - el.scrollTop;
    setEdges({ top: el.scrollTop > EDGE_PX, bottom: fromBottom > EDGE_PX });
    if (hasMore && fromBottom <= LOAD_MORE_EDGE_PX && el.scrollHeight > el.clientHeight) onLoadMore();
  }, [hasMore, onLoadMore, noteInView]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const fromBottom = el.scrollHeight - el.clientHeight - el.scrollTop;
    setEdges({ top: el.scrollTop > EDGE_PX, bottom: fromBottom > EDGE_PX });
  }, [props.contentKey, props.showSpinner]);

  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const fromBottom = el.scrollHeight - el.clientHeight - el.scrollTop;
      setEdges({ top: el.scrollTop > EDGE_PX, bottom: fromBottom > EDGE_PX });
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const scrollTo = (where: 'top' | 'bottom') => {
    const el = scroller.current;
    if (el) el.scrollTo({ top: where === 'top' ? 0 : el.scrollHeight, behavior: 'smooth' });
  };

  let body: ReactNode;
  if (props.showSpinner) {
    body = (
      <Center py="xl">
        <Loader size="sm" />
      </Center>
    );
  } else if (props.emptyText !== null) {
    body = (
      <Text size="sm" c="dimmed" ta="center" py="xl">
        {props.emptyText}
      </Text>
    );
  } else {
    body = (
      <div className="vx-list-items">
        <div className="vx-list-rows" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="vx-list-slot"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              {props.renderItem(item.index)}
            </div>
          ))}
        </div>
        {props.hasMore && (
          <Button variant="subtle" size="xs" loading={props.loadingMore} onClick={props.onLoadMore}>
            {props.loadMoreLabel}
          </Button>
        )}
      </div>
    );
  }

  return (
    <div className="vx-list-view">
      {props.header}
      <KindChips value={props.kind} onChange={props.onKind} />
      <SearchBox value={props.search} onChange={props.onSearch} />
      <div className="vx-list-scroll" ref={scroller} onScroll={measure} data-testid="history-scroll">
        {body}
      </div>
      {/* The scroll buttons sit beside the counts, never over the last card. */}
      <div className="vx-list-footer">
        <Text size="xs" c="dimmed" truncate="end" data-testid="history-counts">
          {props.counts}
        </Text>
        <div className="vx-scroll-buttons">
          {edges.top && (
            <ActionIcon size="sm" radius="xl" variant="default" title="回到顶部（最新条目）" onClick={() => scrollTo('top')}>
              <IconArrowBarToUp size={14} />
            </ActionIcon>
          )}
          {edges.bottom && (
            <ActionIcon size="sm" radius="xl" variant="default" title="回到底部（最早条目）" onClick={() => scrollTo('bottom')}>
              <IconArrowBarToDown size={14} />
            </ActionIcon>
          )}
        </div>
      </div>
    </div>
  );
}
