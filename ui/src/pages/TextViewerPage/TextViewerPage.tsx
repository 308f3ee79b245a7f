import { useCallback, useEffect, useMemo, useState } from 'react';
import { ActionIcon, Button, Group, SegmentedControl, Select, Switch, Text } from '@mantine/core';
import { IconPin, IconPinnedOff, IconCopy, IconX } from '@tabler/icons-react';
import { electronAPI } from '../../shell/electronAPI';
import { useSettingsStore } from '../../shell/settingsStore';
import { copyTextToClipboard } from '../../textTools/copy';
import { CodeStyle } from './CodeStyle';
import { detectLanguage, linkOf, type LanguageId } from './detectLanguage';
import { FileCards, type PreviewFile } from './FileCards';
import { formatCode, LANGUAGES } from './formatCode';
import { highlightLines, MAX_HIGHLIGHT_LINES } from './highlight';
import { JsonViewer } from './JsonViewer';
import { MarkdownPreview } from './MarkdownPreview';
import { MAX_RENDERED_MARKDOWN } from './markdownPreview';
import type { Indent } from './jsonTools';
import { IndentSelect } from './IndentSelect';
import { UrlDetails } from './UrlDetails';
import { escapeHtml, fontStack, gutterWidth, isJsonCandidate, MAX_CODE_LINES, singleLine, summaryOf } from './viewerText';
import './textViewer.css';
import { showViewerNotice } from './viewerNotice';

interface PreviewRecord {
  id: number;
  content: string;
  content_type: string;
}

interface PreviewContent {
  record: PreviewRecord;
  files?: PreviewFile[] | null;
  title?: string | null;
}

// The viewer's notices show at the bottom: at the top they would cover the title and its summary line.
function copied(text: string, message: string) {
  void copyTextToClipboard(text, () => showViewerNotice({ message, color: 'green', autoClose: 1600 }));
}

function filePathsOf(content: string): string[] | null {
  try {
    const paths = (JSON.parse(content) as { paths?: unknown }).paths;
    if (!Array.isArray(paths)) return null;
    const texts = paths.filter((p): p is string => typeof p === 'string' && p !== '');
    return texts.length > 0 ? texts : null;
  } catch {
    return null;
  }
}

export default function TextViewerPage() {
  const [record, setRecord] = useState<PreviewRecord | null>(null);
  const [files, setFiles] = useState<PreviewFile[]>([]);
  const [title, setTitle] = useState<string | null>(null);
  const [fadeKey, setFadeKey] = useState(0);
  const [language, setLanguage] = useState<LanguageId>('txt');
  const [autoDetect, setAutoDetect] = useState(true);
  const [formatted, setFormatted] = useState<string | null>(null);
  const [indent, setIndent] = useState<Indent>('2');
  const [pinned, setPinned] = useState(true);
  const [formatting, setFormatting] = useState(false);
  const [markdownView, setMarkdownView] = useState<'source' | 'rendered'>('source');
  const defaultWrap = useSettingsStore((s) => s.previewDefaultWrap);
  const fontSize = useSettingsStore((s) => s.previewFontSize);
  const fontFamily = useSettingsStore((s) => s.previewFontFamily);
  const lineHeight = useSettingsStore((s) => s.previewLineHeight);
  const [wrap, setWrap] = useState(defaultWrap);
  useEffect(() => setWrap(defaultWrap), [defaultWrap]);

  const apply = useCallback((content: PreviewContent, fromEvent: boolean) => {
    setRecord({ ...content.record });
    setFiles(content.files ? [...content.files] : []);
    setTitle(content.title ?? null);
    setFadeKey((k) => k + 1);
    if (fromEvent) {
      setFormatted(null);
      setMarkdownView('source');
      setAutoDetect(true);
    }
  }, []);

  useEffect(() => {
    let eventArrived = false;
    const unlisten = electronAPI.onPreviewContent((payload) => {
      eventArrived = true;
      apply(payload as PreviewContent, true);
    });
    electronAPI.getPreviewState().then(
      (state: PreviewContent | null) => {
        if (state && !eventArrived) apply(state, false);
      },
      () => {},
    );
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && document.body.dataset.jvView !== 'edit') void electronAPI.closePreview().catch(() => {});
    };
    window.addEventListener('keydown', onKey);
    return () => {
      unlisten();
      window.removeEventListener('keydown', onKey);
    };
  }, [apply]);

  useEffect(() => {
    document.title = title ?? '预览';
  }, [title]);

  const textMode = record !== null && record.content_type !== 'image' && record.content_type !== 'files';
  const content = record?.content ?? '';
  useEffect(() => {
    if (!textMode || !content) return;
    if (autoDetect) setLanguage(detectLanguage(content));
    setFormatted(null);
  }, [content, textMode, autoDetect]);

  const link = textMode ? linkOf(content) : null;
  const shown = formatted ?? content;
  const lines = useMemo(() => shown.split('\n'), [shown]);
  const rendered = useMemo(() => lines.slice(0, MAX_CODE_LINES), [lines]);
  const jsonCandidate = useMemo(() => textMode && isJsonCandidate(content), [textMode, content]);
  const markdownSwitch = language === 'markdown' && content.length <= MAX_RENDERED_MARKDOWN;
  const markdownRendered = markdownSwitch && markdownView === 'rendered';
  const codeView = textMode && !link && !jsonCandidate && !markdownRendered;
  const highlighted = useMemo(
    () => (codeView ? highlightLines(rendered.slice(0, MAX_HIGHLIGHT_LINES), language) : null),
    [codeView, rendered, language],
  );

  const togglePin = async () => {
    const next = !pinned;
    setPinned(next);
    try {
      await electronAPI.setPreviewAlwaysOnTop(next);
    } catch (e) {
      setPinned(!next);
      console.error('切换预览置顶失败', e);
    }
  };

  const pinButtonTitled = (unpinnedTitle: string) => (
    <ActionIcon variant="subtle" title={pinned ? '取消置顶' : unpinnedTitle} onClick={() => void togglePin()}>
      {pinned ? <IconPinnedOff size={16} /> : <IconPin size={16} />}
    </ActionIcon>
  );
  const pinButton = pinButtonTitled('置顶：窗口始终保持在其他窗口上方');
  const closeButton = (
    <ActionIcon variant="subtle" title="关闭" onClick={() => void electronAPI.closePreview().catch(() => {})}>
      <IconX size={16} />
    </ActionIcon>
  );

  if (record && jsonCandidate) {
    return (
      <div className="vx-page tv-page" data-page="text-viewer-page">
        <JsonViewer
          text={content}
          header={(recent) => (
            <div className="tv-header" data-drag-region>
              <Text fw={600}>JSON 预览</Text>
              <Group gap={4} className="tv-no-drag">
                {recent}
                {pinButtonTitled('置顶：窗口常驻最前（仅本窗口）')}
                {closeButton}
              </Group>
            </div>
          )}
        />
      </div>
    );
  }

  const format = async () => {
    setFormatting(true);
    const result = await formatCode(shown, language, indent);
    setFormatting(false);
    if (result === null) {
      showViewerNotice({
        message: language === 'txt' ? '纯文本无需格式化；可先选择语言' : '格式化失败：内容可能不是所选语言的合法代码',
        color: 'orange',
        autoClose: 3000,
      });
      return;
    }
    setFormatted(result);
    showViewerNotice({ message: '格式化完成', color: 'green', autoClose: 1500 });
  };

  const codeStyle = { fontFamily: fontStack(fontFamily), fontSize, lineHeight };
  const languageChoices = LANGUAGES.filter((l) => l.value !== 'json' || language === 'json');

  return (
    <div className="vx-page tv-page" data-page="text-viewer-page">
      <div className="tv-header" data-drag-region>
        <div className="tv-heading">
          <Text fw={600} truncate>
            {title ?? '预览'}
          </Text>
          {record && (
            <Text size="xs" c="dimmed">
              {summaryOf(record, link, lines.length)}
            </Text>
          )}
        </div>
        <Group gap={4} className="tv-no-drag">
          {pinButton}
          <ActionIcon variant="subtle" title="复制全部内容" onClick={() => copied(shown, '已复制全部内容')}>
            <IconCopy size={16} />
          </ActionIcon>
          {closeButton}
        </Group>
      </div>
      {record && (
        <div key={fadeKey} className="tv-body tv-fade">
          {record.content_type === 'image' ? (
            files.length > 0 ? (
              <FileCards files={files} recordId={record.id} />
            ) : (
              <img className="tv-image" src={record.content} alt="" />
            )
          ) : record.content_type === 'files' ? (
            files.length > 0 ? (
              <FileCards files={files} recordId={record.id} />
            ) : (
              <FilePathList content={record.content} style={codeStyle} />
            )
          ) : link ? (
            <UrlDetails link={link} />
          ) : (
            <>
              <Group gap="xs" className="tv-toolbar">
                <Select
                  size="xs"
                  w={150}
                  title="语言（自动识别，可手选覆盖）"
                  value={language}
                  data={languageChoices}
                  onChange={(v) => {
                    if (!v) return;
                    setLanguage(v as LanguageId);
                    setAutoDetect(false);
                    setFormatted(null);
                    setMarkdownView('source');
                  }}
                />
                {markdownSwitch && (
                  <SegmentedControl
                    size="xs"
                    title="Markdown 视图：原始语法 / 渲染后样式"
                    value={markdownView}
                    onChange={(v) => setMarkdownView(v as 'source' | 'rendered')}
                    data={[
                      { value: 'source', label: '源码' },
                      { value: 'rendered', label: '渲染' },
                    ]}
                  />
                )}
                {!markdownRendered && language !== 'markdown' && (
                  <>
                    <IndentSelect title="缩进" value={indent} onChange={setIndent} />
                    <Button size="compact-xs" variant="light" title="格式化美化（按所选语言与缩进）" loading={formatting} onClick={() => void format()}>
                      格式化
                    </Button>
                  </>
                )}
                {!markdownRendered && (
                  <>
                    <Button size="compact-xs" variant="subtle" onClick={() => copied(singleLine(shown), '已复制单行压缩结果')}>
                      复制单行压缩结果
                    </Button>
                    {formatted !== null && (
                      <Text size="xs" c="dimmed" className="tv-restore" title="恢复原始内容" onClick={() => setFormatted(null)}>
                        已格式化 · 点击还原
                      </Text>
                    )}
                    <Switch size="xs" label="自动换行" checked={wrap} onChange={(e) => setWrap(e.currentTarget.checked)} />
                  </>
                )}
              </Group>
              <CodeStyle />
              {markdownRendered ? (
                <div className="tv-markdown-column">
                  <MarkdownPreview text={content} />
                </div>
              ) : (
                <div className={wrap ? 'tv-code tv-wrap' : 'tv-code'} style={codeStyle}>
                  {rendered.map((line, i) => (
                    <div key={i} className="tv-line">
                      {!wrap && (
                        <span className="tv-gutter" style={{ width: gutterWidth(lines.length, fontSize) }}>
                          {i + 1}
                        </span>
                      )}
                      <span
                        dangerouslySetInnerHTML={{
                          __html: (highlighted && i < highlighted.length ? highlighted[i] : line ? escapeHtml(line) : '') || '&nbsp;',
                        }}
                      />
                    </div>
                  ))}
                  {highlighted && rendered.length > MAX_HIGHLIGHT_LINES && (
                    <Text c="dimmed" size="sm">
                      {`内容较长，仅前 ${MAX_HIGHLIGHT_LINES} 行启用语法高亮，其余行为纯文本展示`}
                    </Text>
                  )}
                  {lines.length > MAX_CODE_LINES && (
                    <Text c="orange" size="sm">
                      {`内容过大（${lines.length} 行），仅渲染前 ${MAX_CODE_LINES} 行；点击上方复制按钮可复制全文`}
                    </Text>
                  )}
                </div>
              )}
            </>
          )}
        </div>
      )}
    </div>
  );
}

function FilePathList({ content, style }: { content: string; style: React.CSSProperties }) {
  const paths = filePathsOf(content);
  if (!paths) return <Text c="dimmed">文件条目数据损坏或为空</Text>;
  return (
    <div className="tv-code" style={style}>
      {paths.map((p, i) => (
        <div key={i}>{`${i + 1}. ${p}`}</div>
      ))}
    </div>
  );
}
