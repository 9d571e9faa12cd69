// discgraft's service worker: it keeps every file of the page in one cache,
// so that after one visit the page loads and works with the network off.
// The build fills in the cache's name, the version and a digest of the
// page's files, and the list of those files: a new release has a new name,
// and replaces the cache of the one before as soon as it is installed. It
// also fills in the page's Content-Security-Policy, from index.html.
'use strict';

const CACHE = '@PAGE_CACHE@';
const FILES = [@PAGE_CACHED_FILES@];
const POLICY = "@PAGE_POLICY@";
const INDEX = new URL('index.html', self.registration.scope).href;
const CACHED = new Set(FILES.map((file) => new URL(file, self.registration.scope).href));

// Every file from the server, not from the HTTP cache, or no install: a
// cache that lacks a file would leave the page half there when offline.
self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll(FILES.map((file) => new Request(file, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

// The caches of other releases go; the pages open now are served from here.
self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith('discgraft-') && name !== CACHE)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// The page's own files come from the cache; the folder itself is its
// index.html. Each carries the page's policy as a header too: the meta tag
// binds the page, the header also the worker that runs the core, which
// takes its policy from the response of its script. Anything else goes to
// the network as it would without a service worker.
self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  url.search = '';
  url.hash = '';
  const key = url.href === self.registration.scope ? INDEX : url.href;
  if (!CACHED.has(key)) return;
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(key))
    .then((cached) => (cached ? withPolicy(cached) : fetch(request))));
});

function withPolicy(response) {
  const headers = new Headers(response.headers);
  headers.set('Content-Security-Policy', POLICY);
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}
