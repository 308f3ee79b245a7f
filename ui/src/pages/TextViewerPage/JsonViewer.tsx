import { useEffect, useMemo, useState } from 'react';
import { Button, Group, SegmentedControl, Select, Text, Textarea, TextInput } from '@mantine/core';
import { electronAPI } from '../../shell/electronAPI';
import { copyTextToClipboard } from '../../textTools/copy';
import { GraphView } from './GraphView';
import { jsonErrorText } from './jsonError';
import { IndentSelect } from './IndentSelect';
import {
  childPath,
  childrenOf,
  dateHint,
  isBigNumber,
  isContainer,
  jsonStats,
  matchingPaths,
  parseJson,
  printJson,
  toggledIn,
  tryFormatJson,
  type Indent,
} from './jsonTools';
import { MAX_CODE_LINES } from './viewerText';
import { showViewerNotice } from './viewerNotice';

type View = 'tree' | 'table' | 'graph' | 'text' | 'edit';
const CHILD_STEP = 1000;
const TABLE_ROWS = 1000;
const SEARCH_CHILDREN = 4000;
const EXPAND_ALL_NODES = 50_000;
const EXPAND_ALL_CONTAINERS = 5000;
const INVALID = '内容不是合法 JSON，请切到"编辑"视图修正';

function copied(text: string, message: string) {
  void copyTextToClipboard(text, () => showViewerNotice({ message, color: 'green', autoClose: 1600 }));
}

function parse(text: string): { ok: true; value: unknown } | { ok: false; error: string } {
  try {
    return { ok: true, value: parseJson(text) };
  } catch {
    return { ok: false, error: jsonErrorText(text) ?? 'JSON 格式无效' };
  }
}

// Every occurrence of the query (lower case) marked, ignoring case.
function Marked({ text, query }: { text: string; query: string }) {
  if (!query) return <>{text}</>;
  const parts: React.ReactNode[] = [];
  const lower = text.toLowerCase();
  let from = 0;
  for (let at = lower.indexOf(query); at !== -1; at = lower.indexOf(query, from)) {
    parts.push(text.slice(from, at), <mark key={at}>{text.slice(at, at + query.length)}</mark>);
    from = at + query.length;
  }
  parts.push(text.slice(from));
  return <>{parts}</>;
}

function Primitive({ value, query = '' }: { value: unknown; query?: string }) {
  if (typeof value === 'string') {
    return (
      <span className="jv-string">
        <Marked text={`"${value}"`} query={query} />
      </span>
    );
  }
  if (isBigNumber(value)) {
    return (
      <span className="jv-number">
        <Marked text={String(value)} query={query} />
      </span>
    );
  }
  if (typeof value === 'number') {
    const hint = dateHint(value);
    return (
      <span className="jv-number">
        <Marked text={String(value)} query={query} />
        {hint && <span className="jv-hint"> → {hint}</span>}
      </span>
    );
  }
  if (typeof value === 'boolean') return <span className="jv-key">{String(value)}</span>;
  return <span className="jv-null">null</span>;
}

interface NodeProps {
  name: string | number | null;
  value: unknown;
  path: string;
  depth: number;
  expanded: Set<string>;
  toggle: (path: string) => void;
  shown: Record<string, number>;
  showMore: (path: string) => void;
  matches: Set<string> | null;
  query: string;
}

function RowActions({ path, value }: { path: string; value: unknown }) {
  return (
    <span className="jv-actions" onClick={(e) => e.stopPropagation()}>
      <Button
        size="compact-xs"
        variant="light"
        onClick={() => copied(typeof value === 'string' ? value : printJson(value, '2'), '已复制节点值')}
      >
        复制此值
      </Button>
      {path !== '$' && (
        <Button size="compact-xs" variant="light" onClick={() => copied(path, `已复制路径 ${path}`)}>
          复制 JSONPath
        </Button>
      )}
    </span>
  );
}

function TreeNode({ name, value, path, depth, expanded, toggle, shown, showMore, matches, query }: NodeProps) {
  const label =
    name === null ? null : (
      <span className="jv-key">
        <Marked text={String(name)} query={query} />:{' '}
      </span>
    );
  const actions = <RowActions path={path} value={value} />;
  if (depth > 1000) return <div className="jv-row">{label}… 深度超出展示上限（1000 层）</div>;
  if (!isContainer(value)) {
    return (
      <div className="jv-row">
        {label}
        <Primitive value={value} query={query} />
        {actions}
      </div>
    );
  }
  const isArray = Array.isArray(value);
  const entries = childrenOf(value);
  const open = matches ? matches.has(path) : expanded.has(path);
  const limit = matches ? SEARCH_CHILDREN : (shown[path] ?? CHILD_STEP);
  const visible = entries
    .slice(0, limit)
    .filter(([key]) => !matches || matches.has(childPath(path, key)));
  const count = isArray ? `Array [${entries.length}]` : `Object {${entries.length}}`;
  return (
    <div>
      <div className="jv-row jv-container" onClick={() => toggle(path)}>
        {open ? '▾ ' : '▸ '}
        {label}
        {count}
        {actions}
      </div>
      {open && (
        <div className="jv-children">
          {visible.map(([key, child]) => (
            <TreeNode
              key={String(key)}
              name={key}
              value={child}
              path={childPath(path, key)}
              depth={depth + 1}
              expanded={expanded}
              toggle={toggle}
              shown={shown}
              showMore={showMore}
              matches={matches}
              query={query}
            />
          ))}
          {matches && entries.length > limit && (
            <div className="jv-row">{`… 搜索命中行数过多，仅显示前 ${SEARCH_CHILDREN} 行，请细化关键词`}</div>
          )}
          {!matches && entries.length > limit && (
            <div className="jv-row jv-more" onClick={() => showMore(path)}>
              … 其余 {entries.length - limit} 项未显示 · 显示更多
            </div>
          )}
        </div>
      )}
      {open && <div className="jv-row">{isArray ? ']' : '}'}</div>}
    </div>
  );
}

function TableView({ value, query }: { value: unknown; query: string }) {
  let columns: string[];
  let rows: unknown[][];
  if (Array.isArray(value) && value.length > 0 && value.every((v) => isContainer(v) && !Array.isArray(v))) {
    columns = [];
    for (const item of value as Record<string, unknown>[]) for (const key of Object.keys(item)) if (!columns.includes(key)) columns.push(key);
    rows = (value as Record<string, unknown>[]).map((item) => columns.map((c) => (c in item ? item[c] : null)));
  } else if (isContainer(value) && !Array.isArray(value)) {
    columns = ['键', '值'];
    rows = Object.entries(value as Record<string, unknown>).map(([k, v]) => [k, v]);
  } else {
    return <Text c="dimmed">当前内容不是对象数组或键值对象，表格视图不适用——请用树形查看</Text>;
  }
  const cell = (v: unknown) => (isContainer(v) ? printJson(v, null) : <Primitive value={v} query={query} />);
  return (
    <div>
      {rows.length > TABLE_ROWS && (
        <Text c="orange">{`行数过多（${rows.length} 行），仅渲染前 ${TABLE_ROWS} 行；复制/保存仍为全文`}</Text>
      )}
      <table className="jv-table">
        <thead>
          <tr>
            {columns.map((c) => (
              <th key={c}>
                <Marked text={c} query={query} />
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.slice(0, TABLE_ROWS).map((row, i) => (
            <tr key={i}>{row.map((v, j) => <td key={j}>{cell(v)}</td>)}</tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

const RECENT_LIMIT = 20;

export function recentLabel(text: string, index: number): string {
  const flat = text.replace(/\s+/g, ' ');
  return `${index + 1}. ${flat.slice(0, 44)}${flat.length > 44 ? '…' : ''}`;
}

export function withRecent(list: string[], text: string): string[] {
  return [text, ...list.filter((t) => t !== text)].slice(0, RECENT_LIMIT);
}

export function JsonViewer({ text, header }: { text: string; header: (recent: React.ReactNode) => React.ReactNode }) {
  const [doc, setDoc] = useState(text);
  const [view, setView] = useState<View>('tree');
  const [indent, setIndent] = useState<Indent>('2');
  const [expanded, setExpanded] = useState<Set<string>>(new Set(['$']));
  const [shown, setShown] = useState<Record<string, number>>({});
  const [editText, setEditText] = useState(text);
  const [editError, setEditError] = useState<string | null>(null);
  const [searchBox, setSearchBox] = useState('');
  const [query, setQuery] = useState('');
  const [recent, setRecent] = useState<string[]>([]);

  // A new document from outside the edit view (page content, the recent menu, formatting) is remembered.
  const adopt = (next: string) => {
    setDoc(next);
    setEditText(next);
    setEditError(null);
    if (next) setRecent((list) => withRecent(list, next));
    const value = parse(next);
    if (value.ok && isContainer(value.value)) setExpanded(new Set(['$']));
  };

  useEffect(() => {
    adopt(text);
    setView('tree');
    setShown({});
    setExpanded(new Set(['$']));
    setSearchBox('');
    setQuery('');
  }, [text]);

  useEffect(() => {
    const timer = setTimeout(() => setQuery(searchBox.trim().toLowerCase()), 180);
    return () => clearTimeout(timer);
  }, [searchBox]);

  useEffect(() => {
    document.body.dataset.jvView = view;
    return () => {
      delete document.body.dataset.jvView;
    };
  }, [view]);

  useEffect(() => {
    if (view !== 'edit') return;
    const timer = setTimeout(() => {
      const parsed = parse(editText);
      if (!parsed.ok) {
        setEditError(parsed.error);
        return;
      }
      setEditError(null);
      if (editText !== doc) setDoc(editText);
    }, 250);
    return () => clearTimeout(timer);
  }, [editText, view, doc]);

  const parsed = useMemo(() => parse(doc), [doc]);
  const stats = useMemo(() => (parsed.ok ? jsonStats(parsed.value) : null), [parsed]);
  const matches = useMemo(
    () => (parsed.ok && query && (view === 'tree' || view === 'table') ? matchingPaths(parsed.value, query) : null),
    [parsed, query, view],
  );

  const expandAll = () => {
    if (!stats) return;
    if (stats.nodes > EXPAND_ALL_NODES) {
      showViewerNotice({
        message: `JSON 节点过多（${stats.nodes}），全部展开会卡死窗口；请用搜索定位或逐层展开`,
        color: 'orange',
        autoClose: 4000,
      });
      return;
    }
    setExpanded(new Set(stats.containers.slice(0, EXPAND_ALL_CONTAINERS)));
    if (stats.containers.length > EXPAND_ALL_CONTAINERS) {
      showViewerNotice({
        message: `容器节点过多（${stats.containers.length}），仅展开前 ${EXPAND_ALL_CONTAINERS} 个`,
        color: 'orange',
        autoClose: 3000,
      });
    }
  };
  const pretty = useMemo(() => tryFormatJson(doc, indent), [doc, indent]);
  const compact = useMemo(() => tryFormatJson(doc, null), [doc]);

  const toggle = (path: string) => setExpanded((old) => toggledIn(old, path));

  const save = async () => {
    try {
      await electronAPI.saveJsonFile(compact ?? doc, 'data.json');
      if (compact === null) showViewerNotice({ message: '当前内容不是合法 JSON，已按原文保存', color: 'orange', autoClose: 4000 });
      else showViewerNotice({ message: '已保存为 JSON 文件', color: 'green', autoClose: 2000 });
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      console.error('保存失败:', message);
      showViewerNotice({ title: '保存失败', message, color: 'red', autoClose: 4000 });
    }
  };

  const enterView = (next: View) => {
    if (next === 'edit' && pretty !== null && pretty !== doc) adopt(pretty);
    setView(next);
  };

  const textLines = (pretty ?? '').split('\n');
  return (
    <div className="jv-root" data-page="json-viewer">
      {header(
        recent.length > 1 ? (
          <Select
            size="xs"
            w={220}
            placeholder="最近查看"
            value={null}
            data={recent.map((t, i) => ({ value: String(i), label: recentLabel(t, i) }))}
            onChange={(v) => v !== null && adopt(recent[Number(v)])}
          />
        ) : null,
      )}
      <Group gap="xs" className="jv-toolbar">
        <SegmentedControl
          size="xs"
          value={view}
          onChange={(v) => enterView(v as View)}
          data={[
            { value: 'tree', label: '树形' },
            { value: 'table', label: '表格' },
            { value: 'graph', label: '图' },
            { value: 'text', label: '文本' },
            { value: 'edit', label: '编辑' },
          ]}
        />
        {view === 'tree' && (
          <>
            <Button size="compact-xs" variant="subtle" onClick={expandAll}>
              全部展开
            </Button>
            <Button size="compact-xs" variant="subtle" onClick={() => setExpanded(new Set(['$']))}>
              全部折叠
            </Button>
          </>
        )}
        {view === 'edit' && (
          <Button
            size="compact-xs"
            variant="subtle"
            disabled={editError !== null}
            onClick={() => {
              const formatted = tryFormatJson(editText, indent);
              if (formatted !== null) adopt(formatted);
            }}
          >
            格式化编辑区（按当前缩进）
          </Button>
        )}
        <IndentSelect title="格式化缩进" value={indent} onChange={setIndent} />
        <Button size="compact-xs" variant="subtle" onClick={() => copied(pretty ?? doc, '已复制格式化 JSON')}>
          复制格式化 JSON
        </Button>
        <Button size="compact-xs" variant="subtle" onClick={() => copied(compact ?? doc, '已复制压缩 JSON')}>
          复制压缩 JSON（单行）
        </Button>
        <Button size="compact-xs" variant="subtle" onClick={() => void save()}>
          保存为 .json 文件
        </Button>
      </Group>
      {(view === 'tree' || view === 'table') && (
        <Group gap="xs" className="jv-toolbar">
          <TextInput
            size="xs"
            style={{ flex: 1 }}
            placeholder="搜索 key / 值（树形视图仅显示命中路径）"
            value={searchBox}
            onChange={(e) => setSearchBox(e.currentTarget.value)}
          />
          <Text size="xs" c="dimmed">
            {stats
              ? `${stats.nodes} 节点 · 深 ${stats.depth} · ${doc.length} 字符${matches ? ` · 命中 ${matches.size}` : ''}`
              : '—'}
          </Text>
        </Group>
      )}
      <div className={view === 'edit' || view === 'graph' ? 'jv-body jv-body-fill' : 'jv-body'}>
        {view === 'edit' ? (
          <>
            <Textarea
              classNames={{ root: 'jv-edit', wrapper: 'jv-edit-wrapper', input: 'jv-edit-input' }}
              aria-label="编辑 JSON"
              value={editText}
              onChange={(e) => setEditText(e.currentTarget.value)}
            />
            {editError ? (
              <Text c="red" size="sm" className="jv-edit-status">
                ✗ {editError}
              </Text>
            ) : (
              <Text c="green" size="sm" className="jv-edit-status">
                ✓ JSON 有效（修改实时生效到其他视图与复制）
              </Text>
            )}
          </>
        ) : !parsed.ok ? (
          <Text c="orange">{INVALID}</Text>
        ) : view === 'tree' ? (
          <TreeNode
            name={null}
            value={parsed.value}
            path="$"
            depth={1}
            expanded={expanded}
            toggle={toggle}
            shown={shown}
            showMore={(p) => setShown((old) => ({ ...old, [p]: (old[p] ?? CHILD_STEP) + CHILD_STEP }))}
            matches={matches}
            query={matches ? query : ''}
          />
        ) : view === 'table' ? (
          <TableView value={parsed.value} query={query} />
        ) : view === 'graph' ? (
          <GraphView value={parsed.value} rowActions={(path, value) => <RowActions path={path} value={value} />} />
        ) : (
          <div className="jv-text">
            {textLines.slice(0, MAX_CODE_LINES).map((line, i) => (
              <div key={i} className="jv-text-line">
                <span className="jv-gutter">{i + 1}</span>
                <span>{line || '\u00a0'}</span>
              </div>
            ))}
            {textLines.length > MAX_CODE_LINES && (
              <Text c="orange">{`内容过大（${textLines.length} 行），仅渲染前 ${MAX_CODE_LINES} 行；复制按钮仍可复制全文`}</Text>
            )}
          </div>
        )}
      </div>
    </div>
  );
}

