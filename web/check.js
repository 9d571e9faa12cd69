// discgraft in the browser: the "Check or apply a patch" tab. This one
// script is both the tab and, loaded with new Worker(), the worker that runs
// the WebAssembly core's check and apply over the chosen image and patch
// where they lie. The patched image is never built in memory: the core
// gives the bytes the patch writes, and the result is the chosen image's
// own slices with those pieces between them, written into a file the user
// picks or handed to the browser as a download.
'use strict';

if (typeof window === 'undefined') {
  runCheckWorker();
} else {
  runCheckTab();
}

// ---- The worker: check and apply over read-only mounts ----

function runCheckWorker() {
  importScripts('worker_core.js');
  const CHUNK = 16 << 20;  // bytes of the image per write into a picked file

  function startCore() {
    return loadCore().then((core) => {
      for (const dir of ['/check', '/check/image', '/check/patch']) core.FS.mkdir(dir);
      return {
        core,
        check: core.cwrap('discgraft_check', 'string', ['string', 'string', 'string', 'string']),
        apply: core.cwrap('discgraft_apply', 'string', ['string', 'string', 'string', 'string', 'string']),
        release: core.cwrap('discgraft_release', null, []),
        cantWrite: core.cwrap('discgraft_cant_write', 'string', ['string']),
      };
    });
  }

  // The image and the patch, each in a folder of its own (they may share a
  // name), for the length of one request.
  function withMounts(core, { image, patch }, run) {
    const mounted = [];
    try {
      for (const [dir, file] of [['/check/image', image], ['/check/patch', patch]]) {
        core.FS.mount(core.FS.filesystems.WORKERFS, { files: [file] }, dir);
        mounted.push(dir);
      }
      return run('/check/patch/' + patch.name, '/check/image/' + image.name);
    } finally {
      for (const dir of mounted) core.FS.unmount(dir);
    }
  }

  // The pieces the patch writes, copied out of the core's memory.
  function takePieces(api, pieces) {
    try {
      return pieces.map(([offset, address, length]) => ({ offset, bytes: api.core.HEAPU8.slice(address, address + length) }));
    } finally {
      api.release();
    }
  }

  // The result in order: the image's bytes up to each piece, the piece,
  // and the rest of the image after the last.
  function partsOf(image, pieces, size) {
    const parts = [];
    let at = 0;
    for (const { offset, bytes } of pieces) {
      if (offset > at) parts.push(image.slice(at, offset));
      parts.push(bytes);
      at = offset + bytes.length;
    }
    if (at < size) parts.push(image.slice(at, size));
    return parts;
  }

  // Into the picked file, the image's slices a chunk at a time. The browser
  // writes to a file of its own and puts it in place at close(), so the
  // picked file gets the whole result or stays as it was.
  async function writeInto(handle, parts, size) {
    const writable = await handle.createWritable();
    let written = 0;
    try {
      for (const part of parts) {
        const length = part.byteLength ?? part.size;
        for (let from = 0; from < length; from += CHUNK) {
          const piece = part instanceof Blob ? part.slice(from, from + CHUNK) : part.subarray(from, from + CHUNK);
          await writable.write(piece);
          written += piece.byteLength ?? piece.size;
          postMessage({ progress: written / size });
        }
      }
      await writable.close();
    } catch (e) {
      await writable.abort().catch(() => {});
      throw e;
    }
  }

  async function answer(api, data) {
    if (data.type === 'check') {
      const result = JSON.parse(withMounts(api.core, data, (patch, image) =>
        api.check(patch, image, data.patch.name, data.image.name)));
      postMessage({ type: 'checked', result });
      return;
    }
    const result = JSON.parse(withMounts(api.core, data, (patch, image) =>
      api.apply(patch, image, data.patch.name, data.image.name, data.name)));
    if (result.refused) {
      postMessage({ type: 'applied', result });
      return;
    }
    const parts = partsOf(data.image, takePieces(api, result.pieces), result.size);
    delete result.pieces;
    if (data.handle) {
      try {
        await writeInto(data.handle, parts, result.size);
      } catch (e) {
        postMessage({ type: 'applied', result: { refused: JSON.parse(api.cantWrite(data.name)) } });
        return;
      }
      postMessage({ type: 'applied', result });
      return;
    }
    postMessage({ type: 'applied', result, blob: new Blob(parts, { type: 'application/octet-stream' }) });
  }

  const ready = startCore();
  ready.then(() => postMessage({ type: 'ready' }),
    (e) => postMessage({ type: 'unavailable', message: failureReason(e) }));
  answerInTurn(ready, answer);
}

// ---- The tab ----

function runCheckTab() {
  const $ = (id) => document.getElementById(id);
  let worker = null;  // started when the tab is first opened
  let busy = false;
  let verdict = null;  // the last check's: { image, patch, apply }, apply being --apply's refusal or null
  let unavailable = '';
  let pending = null;  // the save asked for: { name, picked }

  // Scripts that drive the page wait on this: null from each request until
  // the worker answers; its type is then checked, applied, failed or
  // unavailable, or cancelled when no file was picked to save into.
  window.discgraft = window.discgraft || {};
  window.discgraft.checkReply = null;

  // ---- The tabs ----

  const tabs = [$('tab-make'), $('tab-check')];

  function selectTab(tab) {
    for (const t of tabs) {
      const selected = t === tab;
      t.setAttribute('aria-selected', String(selected));
      t.tabIndex = selected ? 0 : -1;
      $(t.getAttribute('aria-controls')).hidden = !selected;
    }
    if (tab === $('tab-check')) startWorker();
  }

  for (const tab of tabs) {
    tab.addEventListener('click', () => selectTab(tab));
    tab.addEventListener('keydown', (event) => {
      const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
      if (!step) return;
      const next = tabs[(tabs.indexOf(tab) + step + tabs.length) % tabs.length];
      selectTab(next);
      next.focus();
      event.preventDefault();
    });
  }

  // ---- Messages ----

  function showRefusal(message, control) {
    const error = $('check-error');
    error.textContent = message.trim();
    error.hidden = false;
    control.insertAdjacentElement('afterend', error);
    control.setAttribute('aria-invalid', 'true');
    control.setAttribute('aria-errormessage', 'check-error');
  }

  function clearRefusal() {
    $('check-error').hidden = true;
    $('check-error').textContent = '';
    for (const el of $('check-panel').querySelectorAll('[aria-invalid]')) {
      el.removeAttribute('aria-invalid');
      el.removeAttribute('aria-errormessage');
    }
  }

  const controlOf = (refused) => (refused.control === 'image' ? $('check-image') : $('check-patch'));

  function setBusy(on) {
    busy = on;
    for (const id of ['check-image', 'check-patch', 'check', 'apply']) $(id).disabled = on;
  }

  function showProgress(value) {
    $('check-progress-row').hidden = value === null;
    $('check-progress').value = value || 0;
  }

  // ---- The worker ----

  function startWorker() {
    if (worker) return;
    worker = new Worker('check.js');
    worker.onmessage = ({ data }) => {
      if (data.progress !== undefined) {
        $('check-progress').value = data.progress;
        return;
      }
      if (data.type === 'ready') return;
      try {
        if (data.type === 'checked') checked(data.result);
        else if (data.type === 'applied') applied(data.result, data.blob);
        else if (data.type === 'unavailable') stopped('The page\'s worker can\'t start: ' + data.message + '. Reload the page to try again.', true);
        else if (data.type === 'failed') stopped('The page\'s worker stopped: ' + data.message);
      } finally {
        window.discgraft.checkReply = { type: data.type };
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      stopped('The page\'s worker stopped: ' + (event.message || 'check.js did not load'));
    };
  }

  function stopped(message, forGood) {
    if (forGood) unavailable = message;
    setBusy(false);
    showProgress(null);
    $('check-status').textContent = '';
    showRefusal(message, $('check-image'));
  }

  // A request to the worker; checkReply is null until it answers.
  function ask(request) {
    window.discgraft.checkReply = null;
    worker.postMessage(request);
  }

  // The chosen files, or a word beside the input that still needs one.
  function chosenFiles() {
    clearRefusal();
    if (unavailable) {
      showRefusal(unavailable, $('check-image'));
      return null;
    }
    const image = $('check-image').files[0];
    const patch = $('check-patch').files[0];
    if (!image || !patch) {
      const input = image ? $('check-patch') : $('check-image');
      showRefusal(image ? 'Choose the patch.' : 'Choose the image.', input);
      input.focus();
      return null;
    }
    void (image.size + image.lastModified + patch.size + patch.lastModified);  // taken as they are now
    return { image, patch };
  }

  for (const id of ['check-image', 'check-patch']) {
    $(id).addEventListener('change', () => {
      clearRefusal();
      verdict = null;
      $('check-report').hidden = true;
      $('check-status').textContent = '';
    });
  }

  // Files dropped while this tab is shown are its own, not the other
  // tab's: a .ppf is the patch, any other file the image.
  window.addEventListener('drop', (event) => {
    if ($('check-panel').hidden || !event.dataTransfer.types.includes('Files')) return;
    event.preventDefault();
    event.stopPropagation();
    if (busy) return;
    for (const file of event.dataTransfer.files) {
      const input = /\.ppf$/i.test(file.name) ? $('check-patch') : $('check-image');
      const chosen = new DataTransfer();
      chosen.items.add(file);
      input.files = chosen.files;
      input.dispatchEvent(new Event('change'));
    }
  }, true);

  // ---- Checking ----

  $('check').addEventListener('click', () => {
    if (busy) return;
    const files = chosenFiles();
    if (!files) return;
    startWorker();
    setBusy(true);
    verdict = { ...files, apply: undefined };
    $('check-status').textContent = 'Checking ' + files.patch.name + '…';
    ask({ type: 'check', ...files });
  });

  function checked(result) {
    setBusy(false);
    if (result.refused) {
      verdict = null;
      $('check-status').textContent = '';
      $('check-report').hidden = true;
      showRefusal(result.refused.message, controlOf(result.refused));
      return;
    }
    if (verdict) verdict.apply = result.apply;
    $('check-status').textContent = result.found ? 'The check found something.' : 'The check found nothing.';
    $('check-report').textContent = result.report;
    $('check-report').hidden = false;
  }

  // ---- Applying ----

  // "game.bin" gives "game (patched).bin".
  function patchedName(image) {
    const dot = image.name.lastIndexOf('.');
    return dot > 0 ? image.name.slice(0, dot) + ' (patched)' + image.name.slice(dot) : image.name + ' (patched)';
  }

  const canPickFile = () => typeof window.showSaveFilePicker === 'function';

  $('apply').addEventListener('click', async () => {
    if (busy) return;
    const files = chosenFiles();
    if (!files) return;
    // A check of these files that --apply would refuse: said at once,
    // before a file is picked to be written.
    if (verdict && verdict.image === files.image && verdict.patch === files.patch && verdict.apply) {
      showRefusal(verdict.apply.message, $('apply'));
      return;
    }
    startWorker();
    let handle = null;
    let name = patchedName(files.image);
    if (canPickFile()) {
      window.discgraft.checkReply = null;
      setBusy(true);
      try {
        handle = await window.showSaveFilePicker({ suggestedName: name });
      } catch (e) {
        setBusy(false);
        $('check-status').textContent = e && e.name === 'AbortError' ? 'Nothing saved.' : 'No file to save into: ' + e.message;
        window.discgraft.checkReply = { type: 'cancelled' };
        return;
      }
      name = handle.name;
    }
    setBusy(true);
    showProgress(handle ? 0 : null);
    $('check-status').textContent = 'Applying ' + files.patch.name + ' to ' + files.image.name + '…';
    ask({ type: 'apply', ...files, handle, name });
    pending = { name, picked: handle !== null };
  });

  function download(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function applied(result, blob) {
    const job = pending;
    pending = null;
    setBusy(false);
    showProgress(null);
    if (result.refused) {
      $('check-status').textContent = '';
      showRefusal(result.refused.message, $('apply'));
      return;
    }
    if (blob) download(blob, job.name);
    $('check-status').textContent = result.summary.trim() + (job.picked ? '' : ' (downloaded)');
  }
}
