import { useEffect, useMemo, useState } from 'react';
import { Button, Group, SegmentedControl, Select, Text, Textarea } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { electronAPI } from '../../shell/electronAPI';
import { copyTextToClipboard } from '../../textTools/copy';
import { childPath, dateHint, tryFormatJson, type Indent } from './jsonTools';
import { MAX_CODE_LINES } from './viewerText';

type View = 'tree' | 'table' | 'text' | 'edit';
const CHILD_STEP = 1000;
const TABLE_ROWS = 1000;
const INVALID = '内容不是合法 JSON，请切到"编辑"视图修正';

function copied(text: string, message: string) {
  void copyTextToClipboard(text, () => notifications.show({ message, color: 'green', autoClose: 1600 }));
}

function parse(text: string): { ok: true; value: unknown } | { ok: false; error: string } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
}

function Primitive({ value }: { value: unknown }) {
  if (typeof value === 'string') return <span className="jv-string">{JSON.stringify(value).replace(/\\n/g, '\n')}</span>;
  if (typeof value === 'number') {
    const hint = dateHint(value);
    return (
      <span className="jv-number">
        {String(value)}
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
}

function TreeNode({ name, value, path, depth, expanded, toggle, shown, showMore }: NodeProps) {
  const label = name === null ? null : <span className="jv-key">{name}: </span>;
  const actions = (
    <span className="jv-actions" onClick={(e) => e.stopPropagation()}>
      <button type="button" onClick={() => copied(typeof value === 'string' ? value : JSON.stringify(value, null, 2), '已复制节点值')}>
        复制此值
      </button>
      {path !== '$' && (
        <button type="button" onClick={() => copied(path, `已复制路径 ${path}`)}>
          复制 JSONPath
        </button>
      )}
    </span>
  );
  if (depth > 1000) return <div className="jv-row">{label}… 深度超出展示上限（1000 层）</div>;
  if (value === null || typeof value !== 'object') {
    return (
      <div className="jv-row">
        {label}
        <Primitive value={value} />
        {actions}
      </div>
    );
  }
  const isArray = Array.isArray(value);
  const entries: [string | number, unknown][] = isArray
    ? (value as unknown[]).map((v, i) => [i, v])
    : Object.entries(value as Record<string, unknown>);
  const open = expanded.has(path);
  const limit = shown[path] ?? CHILD_STEP;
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
          {entries.slice(0, limit).map(([key, child]) => (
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
            />
          ))}
          {entries.length > limit && (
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

function TableView({ value }: { value: unknown }) {
  let columns: string[];
  let rows: unknown[][];
  if (Array.isArray(value) && value.length > 0 && value.every((v) => v !== null && typeof v === 'object' && !Array.isArray(v))) {
    columns = [];
    for (const item of value as Record<string, unknown>[]) for (const key of Object.keys(item)) if (!columns.includes(key)) columns.push(key);
    rows = (value as Record<string, unknown>[]).map((item) => columns.map((c) => (c in item ? item[c] : null)));
  } else if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
    columns = ['键', '值'];
    rows = Object.entries(value as Record<string, unknown>).map(([k, v]) => [k, v]);
  } else {
    return <Text c="dimmed">当前内容不是对象数组或键值对象，表格视图不适用——请用树形查看</Text>;
  }
  const cell = (v: unknown) => (v !== null && typeof v === 'object' ? JSON.stringify(v) : <Primitive value={v} />);
  return (
    <div>
      {rows.length > TABLE_ROWS && (
        <Text c="orange">{`行数过多（${rows.length} 行），仅渲染前 ${TABLE_ROWS} 行；复制/保存仍为全文`}</Text>
      )}
      <table className="jv-table">
        <thead>
          <tr>{columns.map((c) => <th key={c}>{c}</th>)}</tr>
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

export function JsonViewer({ text, header }: { text: string; header: React.ReactNode }) {
  const [doc, setDoc] = useState(text);
  const [view, setView] = useState<View>('tree');
  const [indent, setIndent] = useState<Indent>('2');
  const [expanded, setExpanded] = useState<Set<string>>(new Set(['$']));
  const [shown, setShown] = useState<Record<string, number>>({});
  const [editText, setEditText] = useState(text);
  const [editError, setEditError] = useState<string | null>(null);

  useEffect(() => {
    setDoc(text);
    setEditText(text);
    setEditError(null);
    setView('tree');
    setShown({});
    setExpanded(new Set(['$']));
  }, [text]);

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
  const pretty = useMemo(() => tryFormatJson(doc, indent), [doc, indent]);
  const compact = useMemo(() => tryFormatJson(doc, null), [doc]);

  const toggle = (path: string) =>
    setExpanded((old) => {
      const next = new Set(old);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  const save = async () => {
    try {
      await electronAPI.saveJsonFile(compact ?? doc, 'data.json');
      if (compact === null) notifications.show({ message: '当前内容不是合法 JSON，已按原文保存', color: 'orange', autoClose: 4000 });
      else notifications.show({ message: '已保存为 JSON 文件', color: 'green', autoClose: 2000 });
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      console.error('保存失败:', message);
      notifications.show({ title: '保存失败', message, color: 'red', autoClose: 4000 });
    }
  };

  const enterView = (next: View) => {
    if (next === 'edit' && pretty !== null && pretty !== doc) {
      setDoc(pretty);
      setEditText(pretty);
    }
    setView(next);
  };

  const textLines = (pretty ?? '').split('\n');
  return (
    <div className="jv-root" data-page="json-viewer">
      {header}
      <Group gap="xs" className="jv-toolbar">
        <SegmentedControl
          size="xs"
          value={view}
          onChange={(v) => enterView(v as View)}
          data={[
            { value: 'tree', label: '树形' },
            { value: 'table', label: '表格' },
            { value: 'text', label: '文本' },
            { value: 'edit', label: '编辑' },
          ]}
        />
        {view === 'tree' && (
          <>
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
              if (formatted !== null) {
                setEditText(formatted);
                setDoc(formatted);
              }
            }}
          >
            格式化编辑区（按当前缩进）
          </Button>
        )}
        <Select
          size="xs"
          w={90}
          title="格式化缩进"
          value={indent}
          onChange={(v) => v && setIndent(v as Indent)}
          data={[
            { value: '2', label: '2 空格' },
            { value: '4', label: '4 空格' },
            { value: 'tab', label: 'Tab' },
          ]}
        />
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
      <div className="jv-body">
        {view === 'edit' ? (
          <div>
            <Textarea
              className="jv-edit"
              autosize
              minRows={12}
              value={editText}
              onChange={(e) => setEditText(e.currentTarget.value)}
            />
            {editError ? (
              <Text c="red" size="sm">✗ {editError}</Text>
            ) : (
              <Text c="green" size="sm">✓ JSON 有效（修改实时生效到其他视图与复制）</Text>
            )}
          </div>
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
          />
        ) : view === 'table' ? (
          <TableView value={parsed.value} />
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

