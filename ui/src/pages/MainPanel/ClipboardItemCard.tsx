import { memo, useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { Badge, Portal } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import {
  IconCopy,
  IconCreditCard,
  IconExternalLink,
  IconEye,
  IconFiles,
  IconFileText,
  IconFolder,
  IconFolderOpen,
  IconId,
  IconMapPin,
  IconPhone,
  IconPhoto,
  IconPin,
  IconPinFilled,
  IconScissors,
  IconStar,
  IconStarFilled,
  IconTrash,
  IconClipboard,
} from '@tabler/icons-react';
import { electronAPI } from '../../shell/electronAPI';
import { useSettingsStore } from '../../shell/settingsStore';
import { copyTextToClipboard } from '../../textTools/copy';
import { extractEntities, type Entity, type EntityType } from '../../textTools/entities';
import { SplitWordsDialog } from '../../textTools/SplitWordsDialog';
import {
  copiedNotice,
  countNonSpaceChars,
  describeDragSource,
  entryKindBadge,
  estimateMenuHeight,
  formatCharCount,
  formatEntryTime,
  isImagePath,
  isSingleLink,
  placeMenu,
  type MenuPlacement,
} from './cardUtils';
import { useDragPasteStore } from './dragPasteStore';
import { copyEntry, errorText, showFilesGone } from './notices';
import { parseFilePaths, type HistoryRecord } from './records';
import { cardActionButton } from './cardActionButton';

export interface ClipboardItemCardProps {
  record: HistoryRecord;
  quickSlot?: number;
  pinnedSlot?: number;
  onPaste: (content: string, contentType: string, recordId?: number) => void;
  onDelete: (id: number) => void;
  onTogglePin: (id: number) => void;
  onToggleFavorite: (id: number) => void;
  categoryName?: string;
  onOpenOrganize?: (record: HistoryRecord) => void;
}

const ENTITY_LIMIT = 8;
const DELETE_ARM_MS = 3000;

const ENTITY_ICONS: Partial<Record<EntityType, ReactNode>> = {
  phone: <IconPhone size={14} />,
  idcard: <IconId size={14} />,
  bank: <IconCreditCard size={14} />,
  address: <IconMapPin size={14} />,
};

// Events from the card's portals (menu, dialogs) travel through the card in React's tree; only
// those that happened inside the card itself count as the card's.
function fromCard(e: ReactMouseEvent): boolean {
  return e.currentTarget.contains(e.target as Node);
}

function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable);
}

function ClipboardItemCardImpl({
  record,
  quickSlot,
  pinnedSlot,
  onPaste,
  onDelete,
  onTogglePin,
  onToggleFavorite,
  categoryName,
  onOpenOrganize,
}: ClipboardItemCardProps) {
  const confirmDelete = useSettingsStore((s) => s.confirmDeleteEnabled);
  const isDragSource = useDragPasteStore((s) => s.dragging && s.source?.kind === 'record' && s.source.id === record.id);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const [splitOpen, setSplitOpen] = useState(false);
  const [armed, setArmed] = useState(false);
  const [imageFailed, setImageFailed] = useState(false);
  const [fileThumb, setFileThumb] = useState<string | null>(null);
  const armTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const entityCache = useRef<{ content: string; list: Entity[] } | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  const { id, content, content_type: contentType, thumb } = record;
  const isText = contentType === 'text';
  const isFiles = contentType === 'files';
  const isImage = contentType === 'image';
  const favorite = record.is_favorite === 1;
  const pinned = record.is_pinned === 1;
  const singleLink = isText && isSingleLink(content);
  const badge = entryKindBadge(record);
  const filePaths = isFiles ? parseFilePaths(content) : null;

  useEffect(() => setImageFailed(false), [id, thumb, content]);

  useEffect(() => () => {
    if (armTimer.current) clearTimeout(armTimer.current);
  }, []);

  useEffect(() => {
    setFileThumb(null);
    if (!isFiles) return;
    const imagePath = parseFilePaths(content)?.find(isImagePath);
    if (!imagePath) return;
    let current = true;
    electronAPI.readImageThumbnail(id, imagePath).then(
      (url: unknown) => {
        if (current && typeof url === 'string' && url) setFileThumb(url);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [id, content, isFiles]);

  const entities = (): Entity[] => {
    if (!isText) return [];
    if (entityCache.current?.content !== content) {
      const list = extractEntities(content)
        .filter((e) => e.type !== 'link')
        .slice(0, ENTITY_LIMIT);
      entityCache.current = { content, list };
    }
    return entityCache.current.list;
  };

  const closeMenu = () => setMenuAt(null);

  useEffect(() => {
    if (!menuAt) return;
    const onDown = (e: MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) closeMenu();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !isTextField(e.target)) closeMenu();
    };
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [menuAt]);

  // The row estimate places the menu first; its drawn height settles the final place.
  useLayoutEffect(() => {
    const el = menuRef.current;
    if (!menuAt || !el) return;
    const place = placeMenu(menuAt.x, menuAt.y, el.offsetHeight, window.innerWidth, window.innerHeight);
    el.style.left = `${place.left}px`;
    el.style.top = `${place.top}px`;
  }, [menuAt]);

  // Returns whether the entry was deleted (the first click only arms while confirmation is on).
  const deleteStep = (): boolean => {
    if (!confirmDelete) {
      onDelete(id);
      return true;
    }
    if (armed) {
      if (armTimer.current) clearTimeout(armTimer.current);
      armTimer.current = null;
      setArmed(false);
      onDelete(id);
      return true;
    }
    setArmed(true);
    armTimer.current = setTimeout(() => {
      armTimer.current = null;
      setArmed(false);
    }, DELETE_ARM_MS);
    return false;
  };

  const openLink = () => {
    electronAPI.openExternalLink(content.trim()).catch((e: unknown) => console.error('[card] open link failed:', e));
  };
  const openPreview = () => {
    electronAPI.openPreview(id).catch((e: unknown) => console.error('[card] open preview failed:', e));
  };

  const reveal = () => {
    const paths = parseFilePaths(content);
    if (!paths) {
      showFilesGone();
      onDelete(id);
      return;
    }
    electronAPI.revealInExplorer(id, paths).then(
      (ok: unknown) => {
        if (ok === false) {
          showFilesGone();
          onDelete(id);
        }
      },
      () => {},
    );
  };

  const copyEntity = (value: string) => {
    void copyTextToClipboard(value, () =>
      notifications.show({ message: copiedNotice(value), color: 'green', autoClose: 1600 }),
    );
  };

  const onCardClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (!fromCard(e)) return;
    // A mouse selection of the card's text is not a request to paste it.
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed && e.currentTarget.contains(selection.anchorNode)) return;
    onPaste(content, contentType, id);
  };

  const onCardMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (!fromCard(e)) return;
    e.stopPropagation();
    if (e.button !== 0 || e.shiftKey || e.ctrlKey || e.altKey) return;
    if ((e.target as HTMLElement).closest('.vx-card-actions')) return;
    const drag = useDragPasteStore.getState();
    drag.notePending({ kind: 'record', id, label: describeDragSource(record) });
    electronAPI
      .beginDragPaste({ content, contentType, recordId: id, screenX: e.screenX, screenY: e.screenY })
      .catch((err: unknown) => {
        useDragPasteStore.getState().clear();
        const message = errorText(err);
        if (message.includes('已有拖拽操作正在进行')) return;
        notifications.show({ title: '无法开始拖拽粘贴', message, color: 'orange' });
      });
  };

  const onContextMenu = (e: ReactMouseEvent<HTMLDivElement>) => {
    e.preventDefault();
    if (!fromCard(e)) return;
    e.stopPropagation();
    setMenuAt({ x: e.clientX, y: e.clientY });
  };

  // Runs a menu entry: the menu closes first.
  const menuAction = (action: () => void) => () => {
    closeMenu();
    action();
  };

  const actionButton = (title: string, icon: ReactNode, onClick: () => void, opts: { active?: boolean; color?: string; variant?: string } = {}) =>
    cardActionButton(title, icon, onClick, { ...opts, className: opts.active ? 'vx-card-action is-active' : 'vx-card-action' });

  let placement: MenuPlacement | null = null;
  let menuEntities: Entity[] = [];
  if (menuAt) {
    menuEntities = entities();
    const height = estimateMenuHeight({ favorite, files: isFiles, singleLink, entities: menuEntities.length });
    placement = placeMenu(menuAt.x, menuAt.y, height, window.innerWidth, window.innerHeight);
  }

  const classes = ['vx-card'];
  if (pinned) classes.push('is-pinned');
  if (isDragSource) classes.push('is-drag-source');

  const typeIcon = isImage ? <IconPhoto size={13} /> : isFiles ? <IconFiles size={13} /> : <IconFileText size={13} />;
  const bodyText = record.preview ? record.preview : content;

  return (
    <div
      className={classes.join(' ')}
      data-record-id={id}
      onClick={onCardClick}
      onMouseDown={onCardMouseDown}
      onPointerDown={(e) => {
        if (fromCard(e)) e.stopPropagation();
      }}
      onContextMenu={onContextMenu}
    >
      <div className="vx-card-actions" onMouseDown={(e) => e.stopPropagation()}>
        {singleLink && actionButton('用默认浏览器打开链接', <IconExternalLink size={14} />, openLink)}
        {isText && actionButton('拆词：拆开内容按块选择复制/粘贴', <IconScissors size={14} />, () => setSplitOpen(true))}
        {actionButton(
          favorite ? '取消收藏' : '收藏',
          favorite ? <IconStarFilled size={14} /> : <IconStar size={14} />,
          () => onToggleFavorite(id),
          { active: favorite, color: favorite ? 'yellow' : 'gray' },
        )}
        {actionButton(pinned ? '取消置顶' : '置顶', pinned ? <IconPinFilled size={14} /> : <IconPin size={14} />, () => onTogglePin(id), {
          active: pinned,
          color: pinned ? undefined : 'gray',
        })}
        {actionButton('预览：在独立窗口中查看', <IconEye size={14} />, openPreview)}
        {actionButton(armed ? '再次点击确认删除' : '删除', <IconTrash size={14} />, () => void deleteStep(), {
          active: armed,
          color: armed ? 'red' : 'gray',
          variant: armed ? 'filled' : 'subtle',
        })}
      </div>

      <div className="vx-card-meta">
        {pinnedSlot !== undefined && (
          <Badge size="xs" variant="outline" color="orange" title={`置顶粘贴槽位 ${pinnedSlot}：全局热键直贴这条置顶记录`}>
            顶{pinnedSlot}
          </Badge>
        )}
        {quickSlot !== undefined && (
          <Badge size="xs" variant="outline" color="gray" title={`快速粘贴槽位 ${quickSlot}：全局热键直贴这条记录`}>
            {quickSlot}
          </Badge>
        )}
        {typeIcon}
        <span>{formatEntryTime(record.created_at)}</span>
        <Badge size="xs" variant="light" color={badge.color}>
          {badge.label}
        </Badge>
        {categoryName !== undefined && (
          <Badge size="xs" variant="outline" color="violet" title={`分类：${categoryName}`} maw={110}>
            {categoryName}
          </Badge>
        )}
        {isFiles ? (
          <span>{filePaths ? filePaths.length : 0} 个文件</span>
        ) : !isImage ? (
          <span>{formatCharCount(countNonSpaceChars(content))} 字</span>
        ) : null}
      </div>

      {isImage ? (
        imageFailed ? (
          <div className="vx-card-image-broken">图片无法显示</div>
        ) : (
          <img className="vx-card-image" src={thumb || content} alt="剪贴板图片" draggable={false} onError={() => setImageFailed(true)} />
        )
      ) : (
        <>
          {fileThumb && <img className="vx-card-image" src={fileThumb} alt="" draggable={false} />}
          <div className="vx-card-text">{bodyText}</div>
        </>
      )}

      {menuAt && placement && (
        <Portal>
          <div
            ref={menuRef}
            className="vx-context-menu"
            role="menu"
            style={{ left: placement.left, top: placement.top, maxHeight: placement.maxHeight }}
            onContextMenu={(e) => e.preventDefault()}
          >
            <MenuItem icon={favorite ? <IconStarFilled size={14} /> : <IconStar size={14} />} onClick={menuAction(() => onToggleFavorite(id))}>
              {favorite ? '取消收藏' : '收藏'}
            </MenuItem>
            <MenuItem icon={pinned ? <IconPinFilled size={14} /> : <IconPin size={14} />} onClick={menuAction(() => onTogglePin(id))}>
              {pinned ? '取消置顶' : '置顶'}
            </MenuItem>
            {favorite && (
              <MenuItem icon={<IconFolder size={14} />} onClick={menuAction(() => onOpenOrganize?.(record))}>
                设置分类
              </MenuItem>
            )}
            <MenuItem icon={<IconCopy size={14} />} onClick={menuAction(() => void copyEntry(content, contentType, id))}>
              仅复制
            </MenuItem>
            <MenuItem icon={<IconClipboard size={14} />} onClick={menuAction(() => onPaste(content, contentType, id))}>
              粘贴
            </MenuItem>
            <MenuItem icon={<IconEye size={14} />} onClick={menuAction(openPreview)}>
              预览
            </MenuItem>
            {isText && (
              <MenuItem icon={<IconScissors size={14} />} onClick={menuAction(() => setSplitOpen(true))}>
                拆词
              </MenuItem>
            )}
            {singleLink && (
              <MenuItem icon={<IconExternalLink size={14} />} onClick={menuAction(openLink)}>
                打开链接
              </MenuItem>
            )}
            {menuEntities.length > 0 && (
              <>
                <div className="vx-context-divider" />
                <div className="vx-context-caption">识别到以下信息，点击复制</div>
                {menuEntities.map((entity) => (
                  <MenuItem
                    key={`${entity.type}:${entity.value}`}
                    icon={ENTITY_ICONS[entity.type]}
                    title={entity.value}
                    onClick={menuAction(() => copyEntity(entity.value))}
                  >
                    <span className="vx-context-item-value">{entity.value}</span>
                  </MenuItem>
                ))}
              </>
            )}
            {isFiles && (
              <MenuItem icon={<IconFolderOpen size={14} />} onClick={menuAction(reveal)}>
                在资源管理器中打开
              </MenuItem>
            )}
            <div className="vx-context-divider" />
            <MenuItem
              danger
              icon={<IconTrash size={14} />}
              onClick={() => {
                if (deleteStep()) closeMenu();
              }}
            >
              {armed ? '再次点击确认删除' : '删除'}
            </MenuItem>
          </div>
        </Portal>
      )}

      {isText && splitOpen && (
        <SplitWordsDialog
          opened
          content={content}
          onClose={() => setSplitOpen(false)}
          onPaste={(text) => onPaste(text, 'text')}
        />
      )}
    </div>
  );
}

function MenuItem({
  icon,
  children,
  onClick,
  danger,
  title,
}: {
  icon?: ReactNode;
  children: ReactNode;
  onClick: () => void;
  danger?: boolean;
  title?: string;
}) {
  return (
    <button type="button" role="menuitem" className={danger ? 'vx-context-item is-danger' : 'vx-context-item'} title={title} onClick={onClick}>
      {icon}
      {children}
    </button>
  );
}

export const ClipboardItemCard = memo(ClipboardItemCardImpl);
