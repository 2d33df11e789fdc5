// The markup's script that takes the data blocks as the browser reads them: the bytes it
// gives back against the bytes deflated, and the streams it must refuse. Node has no browser
// worker, so the script inflates on its own thread here; the page in Chromium
// (tests/e2e/html_test.py) runs the worker.
"use strict";

const assert = require("assert/strict");
const fs = require("fs");
const path = require("path");
const test = require("node:test");
const vm = require("vm");
const zlib = require("zlib");
const { DIR } = require("./parts.js");

// The script that sets up window.ombreloData, as the markup holds it.
const SCRIPT = (() => {
  const page = fs.readFileSync(path.join(DIR, "page.html"), "utf8");
  const at = page.indexOf("window.ombreloData");
  return page.slice(page.lastIndexOf("<script>", at) + 8, page.indexOf("</script>", at));
})();

// The script run on a page whose meta states `bytes`; each block of base64 put as the page
// puts it, then closed. Resolves to the inflated bytes, or rejects as ombreloData.done does.
function streamed(bytes, blocks) {
  const window = {};
  const document = { getElementById: (id) => {
    assert.equal(id, "meta");
    return { textContent: JSON.stringify({ bytes }) };
  } };
  const context = vm.createContext({ window, document, DecompressionStream, atob, Blob, URL,
                                     Uint8Array, Error, JSON, String });
  vm.runInContext(SCRIPT, context);
  const data = window.ombreloData;
  let removed = 0;
  for (const text of blocks) data.put({ textContent: text, remove: () => ++removed });
  data.close();
  assert.equal(removed, blocks.length, "every block is taken out of the document");
  return data.done.then((buffer) => new Uint8Array(buffer));
}

// bytes deflated as one zlib stream, in blocks of base64 of `per` bytes each (a multiple of 3
// but the last, as the writer cuts them).
function blocksOf(bytes, per, level = 1) {
  const packed = zlib.deflateSync(bytes, { level });
  const blocks = [];
  for (let i = 0; i < packed.length; i += per)
    blocks.push(packed.subarray(i, i + per).toString("base64"));
  return blocks;
}

// Bytes that deflate into several blocks: runs of a few values among noise.
function sample(n, seed) {
  const out = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; ++i) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    out[i] = (x >>> 24) & (i % 7 === 0 ? 255 : 7);
  }
  return out;
}

test("the bytes come back whole, whatever the cut of the blocks", async () => {
  for (const [n, per] of [[0, 3], [1, 3], [5000, 3], [5000, 999], [300000, 3 << 10],
                          [300000, 3 << 18], [1 << 20, 3 << 12]]) {
    const bytes = sample(n, n + per);
    assert.deepEqual(await streamed(n, blocksOf(bytes, per)), bytes, n + " bytes in " + per);
  }
});

test("a stream that is not what the meta states is refused, not cut or hung", async () => {
  const bytes = sample(200000, 3), blocks = blocksOf(bytes, 3 << 10);
  await assert.rejects(streamed(bytes.length - 1, blocks), /longer than stated/);
  // A block lost, a byte changed, the stream's end missing.
  const lost = blocks.slice(0, 5).concat(blocks.slice(6));
  const bad = Buffer.from(blocks[3], "base64");
  bad[100] ^= 0x55;
  const changed = blocks.slice(0, 3).concat([bad.toString("base64")], blocks.slice(4));
  for (const [name, b] of [["lost", lost], ["changed", changed], ["cut", blocks.slice(0, -1)]])
    await assert.rejects(streamed(bytes.length, b), undefined, name);
});
