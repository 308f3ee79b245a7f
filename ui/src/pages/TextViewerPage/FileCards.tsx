import { useEffect, useState } from 'react';
import { Button, Card, Group, Text } from '@mantine/core';
import { electronAPI, vexloFileUrl } from '../../shell/electronAPI';
import { MarkdownPreview } from './MarkdownPreview';
import { showViewerNotice } from './viewerNotice';

export interface PreviewFile {
  name: string;
  path: string;
  size: number;
  kind: 'image' | 'video' | 'audio' | 'markdown' | 'other';
}

const MAX_INLINE_IMAGE = 16_777_216;

export function formatSize(size: number): string {
  if (size < 1024) return `${size} B`;
  if (size < 1024 ** 2) return `${(size / 1024).toFixed(1)} KB`;
  if (size < 1024 ** 3) return `${(size / 1024 ** 2).toFixed(1)} MB`;
  return `${(size / 1024 ** 3).toFixed(2)} GB`;
}

// A card list with one card that is not a picture, player or document sits in the middle.
export function centredList(files: PreviewFile[]): boolean {
  return files.length === 1 && !['image', 'video', 'markdown'].includes(files[0].kind);
}

function MarkdownFile({ path }: { path: string }) {
  const [text, setText] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setText(undefined);
    electronAPI.readPreviewText(path).then(
      (value: string | null) => live && setText(value),
      () => live && setText(null),
    );
    return () => {
      live = false;
    };
  }, [path]);
  if (text === undefined) return <Text size="sm" c="dimmed">正在读取 Markdown…</Text>;
  if (text === null) return <Text size="sm" c="dimmed">文件超过 20 MB 或无法读取，可点击“打开”查看</Text>;
  return (
    <div className="tv-markdown-file">
      <MarkdownPreview text={text} />
    </div>
  );
}

function FileCard({ file, index, recordId }: { file: PreviewFile; index: number; recordId: number }) {
  const url = vexloFileUrl(file.path);
  const [imageFailed, setImageFailed] = useState(false);
  const reveal = async () => {
    const shown = await electronAPI.revealInExplorer(recordId, [file.path]).catch(() => true);
    if (shown === false) showViewerNotice({ message: '未能定位文件：它可能已被移动或删除', color: 'orange' });
  };
  const grows = file.kind === 'image' || file.kind === 'video' || file.kind === 'markdown';
  return (
    <Card withBorder padding="xs" className={grows ? 'tv-file-card tv-file-card-grow' : 'tv-file-card'} data-kind={file.kind}>
      {file.kind === 'image' && file.size >= 1 && file.size <= MAX_INLINE_IMAGE && !imageFailed && (
        <img className="tv-file-media" src={url} alt={file.name} loading="lazy" onError={() => setImageFailed(true)} />
      )}
      {file.kind === 'video' && file.size > 0 && (
        <video className="tv-file-media tv-video" src={url} controls preload="metadata" />
      )}
      {file.kind === 'audio' && file.size > 0 && <audio src={url} controls preload="metadata" />}
      {file.kind === 'markdown' && <MarkdownFile path={file.path} />}
      <Group justify="space-between" wrap="nowrap" className="tv-file-line">
        <Text size="sm" truncate title={file.path}>
          {`${index + 1}. ${file.name} · ${file.size === 0 ? '文件不可访问' : formatSize(file.size)}`}
        </Text>
        <Group gap={4} wrap="nowrap">
          <Button size="compact-xs" variant="subtle" onClick={() => void electronAPI.openPreviewFile(file.path).catch(() => {})}>
            打开
          </Button>
          <Button size="compact-xs" variant="subtle" onClick={() => void reveal()}>
            定位
          </Button>
        </Group>
      </Group>
    </Card>
  );
}

export function FileCards({ files, recordId }: { files: PreviewFile[]; recordId: number }) {
  return (
    <div className={centredList(files) ? 'tv-files tv-files-centred' : 'tv-files'}>
      {files.map((file, index) => (
        <FileCard key={file.path} file={file} index={index} recordId={recordId} />
      ))}
    </div>
  );
}
