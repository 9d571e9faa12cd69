import { chromium } from 'playwright-core';
import http from 'node:http'; import fs from 'node:fs'; import path from 'node:path';
const PAGE_DIR='/work/main/build-web/page';
const T={'.html':'text/html','.js':'text/javascript','.css':'text/css','.wasm':'application/wasm'};
const server=http.createServer((q,r)=>{const n=q.url==='/'?'/index.html':q.url;const f=path.join(PAGE_DIR,n);if(!fs.existsSync(f)){r.writeHead(404).end();return;}r.writeHead(200,{'Content-Type':T[path.extname(f)]});fs.createReadStream(f).pipe(r);});
await new Promise(r=>server.listen(8765,'127.0.0.1',r));
const b=await chromium.launch({executablePath:'/usr/bin/chromium',args:['--disable-gpu','--disable-background-networking']});
const p=await b.newPage();
p.on('pageerror',e=>console.log('pageerror:',e.message));
await p.goto('http://127.0.0.1:8765/');
const t0=Date.now();
await p.setInputFiles('#image', process.argv[2]);
console.log('setInputFiles took', Date.now()-t0);
for (let i=0;i<60;i++){ await p.waitForTimeout(1000); const v=await p.evaluate(()=>[document.getElementById('progress').value, window.discgraft.lastReply?.type]); console.log(Date.now()-t0, v); if (v[1]) break; }
await p.check('#files tr[data-path="/DATA/BIG.DAT;1"] input[type=checkbox]');
await p.setInputFiles('#newfile', process.argv[3]);
const t1=Date.now(); await p.click('#make');
for (let i=0;i<120;i++){ await p.waitForTimeout(1000); const v=await p.evaluate(()=>[document.getElementById('progress').value, JSON.stringify(window.discgraft.lastReply), document.getElementById('error').textContent]); console.log(Date.now()-t1, v); if (v[1].includes('patched')||v[1].includes('failed')) break; }
await b.close(); server.close();
