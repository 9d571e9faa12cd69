// discgraft in the browser: the page's entry. Each tab's parts set up
// their controls; the make tab's worker starts at once, the check tab's
// when that tab is first opened. The image and the files stay where they
// lie: the workers read them slice by slice and nothing is uploaded.
import { startWorker } from './make_state.js';
import { listed, setUpImageInput, unavailable } from './image_input.js';
import { setUpFileTable } from './file_table.js';
import { matched, setUpFolderInput } from './folder_match.js';
import { setUpDrops } from './drops.js';
import { patched, setUpMakeTab, started } from './make_tab.js';
import { extracted, setUpExtract } from './extract.js';
import { setUpTabs } from './tabs.js';
import { setUpCheckTab, startCheckWorker } from './check_tab.js';

// For scripts that drive the page: each tab's last answer from its worker
// (null from a request until the worker answers) and the engine's limits
// once the make tab's worker has started.
window.discgraft = { lastReply: null, limits: null, checkReply: null };

// The service worker keeps the page's files, so that it loads and works
// offline after this visit. A browser without one, or a page served where
// it can't register (not https, not localhost), just works online.
if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});

setUpImageInput();
setUpFileTable();
setUpFolderInput();
setUpDrops();
setUpMakeTab();
setUpExtract();
setUpCheckTab();
setUpTabs((id) => {
  if (id === 'tab-check') startCheckWorker();
});
startWorker({ ready: started, unavailable, listed, matched, patched, extracted });
