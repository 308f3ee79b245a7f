import { memo, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { IconEye, IconPencil, IconTrash, IconTrashFilled } from '@tabler/icons-react';
import { electronAPI } from '../../shell/electronAPI';
import { cardActionButton } from '../MainPanel/cardActionButton';
import { countNonSpaceChars, formatCharCount } from '../MainPanel/cardUtils';
import { useDragPasteStore } from '../MainPanel/dragPasteStore';
import { errorText } from '../MainPanel/notices';
import { cardLabel, type SnippetRecord } from './snippetView';

export const ARMED_RED = '#e03131';

export interface SnippetCardProps {
  snippet: SnippetRecord;
  // Shown only under the filter "all".
  groupName: string | null;
  armed: boolean;
  onEdit: (snippet: SnippetRecord) => void;
  onDeleteClick: (id: number) => void;
}

async function pasteSnippet(content: string): Promise<void> {
  try {
    await electronAPI.pasteItem(content, 'text');
  } catch (e) {
    console.error('粘贴失败:', e);
    notifications.show({
      title: '粘贴失败',
      message: '目标应用可能以管理员权限运行，无法向其发送按键。可尝试将本应用以管理员身份运行。',
      color: 'red',
      autoClose: 5000,
    });
  }
}

function SnippetCardImpl({ snippet, groupName, armed, onEdit, onDeleteClick }: SnippetCardProps) {
  const isDragSource = useDragPasteStore((s) => s.dragging && s.source?.kind === 'snippet' && s.source.id === snippet.id);
  const label = cardLabel(snippet);

  const onMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    useDragPasteStore.getState().notePending({ kind: 'snippet', id: snippet.id, label: `常用语 · ${label}` });
    electronAPI
      .beginDragPaste({ content: snippet.content, contentType: 'text', screenX: e.screenX, screenY: e.screenY })
      .catch((err: unknown) => {
        useDragPasteStore.getState().clear();
        notifications.show({ title: '拖拽粘贴启动失败', message: errorText(err), color: 'red', autoClose: 3000 });
      });
  };

  const button = (title: string, icon: ReactNode, onClick: () => void, color = 'gray') =>
    cardActionButton(title, icon, onClick, { color });

  return (
    <div
      className={isDragSource ? 'snippet-row is-drag-source' : 'snippet-row'}
      data-snippet-id={snippet.id}
      onMouseDown={onMouseDown}
      onClick={() => void pasteSnippet(snippet.content)}
    >
      <div className="snippet-row-text">
        <Text size="sm" fw={500} truncate="end" className="snippet-row-label">
          {label}
        </Text>
        <Text size="xs" c="dimmed" lineClamp={1} className="snippet-row-content">
          {snippet.content}
        </Text>
      </div>
      <div className="snippet-row-meta">
        <Text size="xs" c="dimmed">{`${formatCharCount(countNonSpaceChars(snippet.content))} 字`}</Text>
        {groupName !== null && (
          <Text size="xs" c="dimmed" truncate="end" maw={80}>
            {groupName}
          </Text>
        )}
      </div>
      <div className="snippet-row-actions" onMouseDown={(e) => e.stopPropagation()} onClick={(e) => e.stopPropagation()}>
        {button('预览：在独立窗口中查看', <IconEye size={14} />, () => void electronAPI.openSnippetPreview(snippet.id).catch(() => {}))}
        {button('编辑', <IconPencil size={14} />, () => onEdit(snippet))}
        {button(
          armed ? '再次点击确认删除' : '删除',
          armed ? <IconTrashFilled size={14} color={ARMED_RED} /> : <IconTrash size={14} />,
          () => onDeleteClick(snippet.id),
          'red',
        )}
      </div>
    </div>
  );
}

export const SnippetCard = memo(SnippetCardImpl);
