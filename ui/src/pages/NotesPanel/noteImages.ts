// Image files pasted, dropped or chosen into a note, in either of its editors: each is stored in the
// program (never in the note as a data URL) and the note links to it.
import { notifications } from '@mantine/notifications';
import { electronAPI } from '../../shell/electronAPI';
import { encodeBase64, imageAltFromFileName } from './noteText';

export const MAX_IMAGE_BYTES = 33_554_432;
export const ACCEPTED_IMAGES = 'image/png,image/jpeg,image/gif,image/webp,image/bmp';
export const IMAGE_BUTTON_TIP = '插入图片（也可直接粘贴 / 拖入图片文件）';

// The image files of a paste or a drop.
export function imageFiles(data: DataTransfer | null): File[] {
  if (!data) return [];
  const files = Array.from(data.files).filter((f) => f.type.startsWith('image/'));
  if (files.length > 0) return files;
  return Array.from(data.items)
    .filter((item) => item.kind === 'file' && item.type.startsWith('image/'))
    .map((item) => item.getAsFile())
    .filter((f): f is File => f !== null);
}

// Stores the image files one after another and answers their links; files that are no image, too large
// or refused are told to the user.
export async function storeNoteImages(files: File[]): Promise<string[]> {
  const links: string[] = [];
  const failed: string[] = [];
  const skipped: string[] = [];
  for (const file of files) {
    if (!file.type.startsWith('image/')) {
      skipped.push(file.name || '未命名文件');
      continue;
    }
    if (file.size > MAX_IMAGE_BYTES) {
      skipped.push(`${file.name || '图片'}（超过 32MB）`);
      continue;
    }
    try {
      const dataBase64 = encodeBase64(new Uint8Array(await file.arrayBuffer()));
      const url: string = await electronAPI.saveNoteImage({ dataBase64 });
      links.push(`![${imageAltFromFileName(file.name)}](${url})`);
    } catch (e) {
      console.error('插入便签图片失败:', e);
      failed.push(file.name || '图片');
    }
  }
  if (failed.length > 0) {
    notifications.show({
      color: 'red',
      title: '便签图片插入失败',
      message: `未能保存 ${failed.length} 张图片：${failed.join('、')}。请重试或检查数据目录。`,
      autoClose: 5000,
    });
  }
  if (skipped.length > 0) {
    notifications.show({
      color: 'orange',
      title: '已跳过部分文件',
      message: `仅支持 PNG / JPG / GIF / WEBP / BMP 且不超过 32MB：${skipped.join('、')}`,
      autoClose: 5000,
    });
  }
  return links;
}

// What goes in at the caret for stored images: their links on lines of their own.
export function imageLinksText(links: string[]): string {
  return `\n${links.join('\n\n')}\n`;
}
