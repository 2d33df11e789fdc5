// The markup's script that takes the data blocks as the browser reads them: the bytes it
// gives back against the bytes deflated, and the streams it must refuse. Node has no browser
// worker, so the script inflates on its own thread here; the page in Chromium
// (tests/e2e/html_test.py) runs the workers.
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

// The script run on a page whose meta states `bytes` in pieces of `per`; each block of base64
// put as the page puts it, then closed. Resolves to the inflated bytes, or rejects as
// ombreloData.done does.
function streamed(bytes, per, blocks) {
  const window = {};
  const document = { getElementById: (id) => {
    assert.equal(id, "meta");
    return { textContent: JSON.stringify({ bytes, pieceBytes: per }) };
  } };
  const context = vm.createContext({ window, document, DecompressionStream, atob, Blob, URL,
                                     navigator: {}, performance, Uint8Array, Error, JSON, String,
                                     Math });
  vm.runInContext(SCRIPT, context);
  const data = window.ombreloData;
  let removed = 0;
  for (const text of blocks) data.put({ textContent: text, remove: () => ++removed });
  data.close();
  assert.equal(removed, blocks.length, "every block is taken out of the document");
  return data.done.then((buffer) => new Uint8Array(buffer));
}

// bytes as the writer deflates them (deflate_in_pieces): pieces of `per` deflated apart, each
// but the last ended by a sync flush, the zlib header before, the Adler-32 after (zlib's own,
// taken from a stream of the whole); one block of base64 a piece.
function blocksOf(bytes, per) {
  const n = Math.max(1, Math.ceil(bytes.length / per)), raw = [];
  for (let k = 0; k < n; ++k) {
    raw.push(zlib.deflateRawSync(bytes.subarray(k * per, (k + 1) * per),
                                 { level: 1, finishFlush: k + 1 < n ? zlib.constants.Z_SYNC_FLUSH
                                                                    : zlib.constants.Z_FINISH }));
  }
  raw[0] = Buffer.concat([Buffer.from([0x78, 0x01]), raw[0]]);
  raw[n - 1] = Buffer.concat([raw[n - 1], zlib.deflateSync(bytes).subarray(-4)]);
  return raw.map((b) => b.toString("base64"));
}

// Bytes that deflate well and badly: runs of a few values among noise.
function sample(n, seed) {
  const out = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; ++i) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    out[i] = (x >>> 24) & (i % 7 === 0 ? 255 : 7);
  }
  return out;
}

test("the bytes come back whole, whatever the size around the pieces", async () => {
  // Sizes past 5552 bytes a piece, where the Adler-32 sums are reduced.
  for (const [n, per] of [[0, 4096], [1, 4096], [4095, 4096], [4096, 4096], [4097, 4096],
                          [50000, 20000], [300000, 1 << 16], [3 << 20, 1 << 20]]) {
    const bytes = sample(n, n + per);
    assert.deepEqual(await streamed(n, per, blocksOf(bytes, per)), bytes, n + " bytes by " + per);
  }
});

test("a stream that is not what the meta states is refused, not cut or hung", async () => {
  const per = 20000, bytes = sample(200000, 3), blocks = blocksOf(bytes, per);
  // Block k with its byte at `at` (from the end where negative) changed.
  const changed = (k, at) => {
    const b = Buffer.from(blocks[k], "base64");
    b[at < 0 ? b.length + at : at] ^= 0x55;
    return blocks.slice(0, k).concat([b.toString("base64")], blocks.slice(k + 1));
  };
  const cases = [
    ["a piece more than stated", bytes.length - per, blocks, /longer than stated/],
    ["a piece less than stated", bytes.length + per, blocks, /shorter than stated|cut short/],
    ["the last piece lost", bytes.length, blocks.slice(0, -1), /cut short/],
    ["a piece lost", bytes.length, blocks.slice(0, 4).concat(blocks.slice(5)), /./],
    ["a byte of a piece changed", bytes.length, changed(3, 100), /./],
    // The check's last byte, which inflating alone cannot see.
    ["the check changed", bytes.length, changed(blocks.length - 1, -1), /does not match its check/],
  ];
  for (const [name, n, b, message] of cases)
    await assert.rejects(streamed(n, per, b), message, name);
});
