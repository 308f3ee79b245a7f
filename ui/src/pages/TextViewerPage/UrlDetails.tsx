import { ActionIcon, Button, Group, Text } from '@mantine/core';
import { IconCopy } from '@tabler/icons-react';
import { electronAPI } from '../../shell/electronAPI';
import { copyTextToClipboard } from '../../textTools/copy';
import { MAX_QUERY_ROWS, urlParts } from './urlParts';
import { showViewerNotice } from './viewerNotice';

function copyButton(text: string, title: string, message: string) {
  return (
    <ActionIcon
      size="sm"
      variant="subtle"
      title={title}
      onClick={() =>
        void copyTextToClipboard(text, () => showViewerNotice({ message, color: 'green', autoClose: 1600 }))
      }
    >
      <IconCopy size={14} />
    </ActionIcon>
  );
}

export function OpenLinkBar({ link }: { link: string }) {
  const open = async () => {
    try {
      const opened = await electronAPI.openExternalLink(link);
      if (opened) showViewerNotice({ message: '已在浏览器打开链接', color: 'green' });
      else showViewerNotice({ message: '未打开链接：协议不受支持', color: 'orange' });
    } catch {
      showViewerNotice({ message: '打开链接失败', color: 'red' });
    }
  };
  return (
    <div className="tv-link-bar">
      <Button size="xs" onClick={() => void open()}>
        打开链接
      </Button>
    </div>
  );
}

export function UrlDetails({ link }: { link: string }) {
  const parts = urlParts(link);
  if (!parts) {
    return (
      <div className="tv-url">
        <pre className="tv-code tv-wrap">{link}</pre>
        <OpenLinkBar link={link} />
      </div>
    );
  }
  const rest = parts.params.length - MAX_QUERY_ROWS;
  return (
    <div className="tv-url">
      <div className="tv-url-box">
        <Text size="xs" c="dimmed">
          URL 链接地址
        </Text>
        <Group wrap="nowrap" justify="space-between">
          <Text className="tv-url-text">{link}</Text>
          {copyButton(link, '复制完整链接', '已复制完整链接')}
        </Group>
      </div>
      <Text fw={600} mt="sm">
        基本信息
      </Text>
      {parts.rows.map(([label, value]) => (
        <Group key={label} wrap="nowrap" className="tv-url-row">
          <Text size="sm" c="dimmed" w={72}>
            {label}
          </Text>
          <Text size="sm" className="tv-url-text">
            {value || '—'}
          </Text>
          {value && copyButton(value, `复制${label}`, `已复制${label}`)}
        </Group>
      ))}
      <Text fw={600} mt="sm">
        {`查询参数（${parts.params.length}）`}
      </Text>
      {parts.params.length === 0 && (
        <Text size="sm" c="dimmed">
          该链接没有查询参数
        </Text>
      )}
      {parts.params.slice(0, MAX_QUERY_ROWS).map(([key, value], i) => (
        <Group key={i} wrap="nowrap" className="tv-url-row">
          <Text size="sm" c="dimmed" w={72} truncate>
            {key}
          </Text>
          <Text size="sm" className="tv-url-text">
            {value || '—'}
          </Text>
          {value && copyButton(value, `复制${key}`, `已复制${key}`)}
        </Group>
      ))}
      {rest > 0 && (
        <Text size="sm" c="dimmed">
          {`其余 ${rest} 个参数已省略（完整参数见上方"查询参数"原文，点击可复制）`}
        </Text>
      )}
      <OpenLinkBar link={link} />
    </div>
  );
}
