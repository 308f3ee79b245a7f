// Maps the scheme origins the core's URLs use onto the bridge's same-origin scheme paths.
const SCHEMES = {
  'clip-preview.localhost': 'clip-preview',
  'note-media.localhost': 'note-media',
};

// The page's own requests (its calls to the core, its event stream, its files) go straight to the network,
// never through this worker: a call made as the page goes away (the notes' last save on a reload) was
// handed to the worker first and was dropped with the page when the worker had not passed it on in time.
self.addEventListener('install', (event) => {
  self.skipWaiting();
  if (!event.addRoutes) return;
  const { protocol, hostname, port } = self.location;
  const own = new URLPattern({ protocol: protocol.slice(0, -1), hostname, port, pathname: '*' });
  // A rule the browser refuses leaves every request to the worker, as before.
  event.waitUntil(event.addRoutes({ condition: { urlPattern: own }, source: 'network' }).catch(() => {}));
});
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
self.addEventListener('message', (event) => {
  if (event.data === 'claim') event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  const scheme = url.protocol === 'http:' && url.port === '' ? SCHEMES[url.hostname] : undefined;
  if (!scheme) return;
  event.respondWith(forward(event.request, scheme, url));
});

async function forward(request, scheme, url) {
  const headers = new Headers();
  const range = request.headers.get('Range');
  if (range) headers.set('Range', range);
  const init = { method: request.method, headers, credentials: 'same-origin' };
  if (request.method !== 'GET' && request.method !== 'HEAD') init.body = await request.arrayBuffer();
  return fetch(new URL(`/scheme/${scheme}${url.pathname}${url.search}`, self.location.origin), init);
}
