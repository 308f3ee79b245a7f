// The pieces of a link that the URL inspector lists.

export const MAX_QUERY_ROWS = 20;

function decoded(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

export interface UrlParts {
  rows: [string, string][];
  params: [string, string][];
}

export function urlParts(link: string): UrlParts | null {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return null;
  }
  const scheme = url.protocol.replace(/:$/, '');
  const port = url.port || (scheme === 'https' ? '443' : scheme === 'http' ? '80' : '');
  return {
    rows: [
      ['源地址', url.origin],
      ['协议', scheme],
      ['主机名', url.hostname],
      ['端口', port],
      ['路径', decoded(url.pathname)],
      ['查询参数', url.search.replace(/^\?/, '')],
      ['哈希参数', decoded(url.hash.replace(/^#/, ''))],
    ],
    params: [...url.searchParams.entries()],
  };
}
