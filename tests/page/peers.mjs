// Fake outside services for the page tests: our own servers on 127.0.0.1.
// `FakePeer` runs tlv_fake_peer (TLS, with a test CA) for named hosts; the
// program reaches it through its test seam (TLV_TEST_HOSTS, TLV_TEST_CA).
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

export const PEER = process.env.TLV_FAKE_PEER;

export class FakePeer {
  // routes: [{method, path, status, headers: [[name, value]], body | body_file, delay_ms, hold}]
  static async start(names, routes) {
    const peer = new FakePeer();
    peer.dir = fs.mkdtempSync(path.join(os.tmpdir(), "tlv_peer_"));
    peer.names = names;
    const script = path.join(peer.dir, "routes.json");
    fs.writeFileSync(script, JSON.stringify({ routes }));
    peer.record = path.join(peer.dir, "got.jsonl");
    const args = ["--tls", "valid", "--script", script, "--record", peer.record];
    for (const n of names) args.push("--name", n);
    peer.proc = spawn(PEER, args, { stdio: ["pipe", "pipe", "inherit"] });
    const lines = readline.createInterface({ input: peer.proc.stdout });
    const first = [];
    await new Promise((resolve, reject) => {
      lines.on("line", line => { first.push(line); if (first.length === 2) resolve(); });
      peer.proc.on("exit", () => reject(new Error("tlv_fake_peer ended early")));
    });
    peer.port = Number(first[0].split(" ")[1]);
    peer.ca = first[1].slice(first[1].indexOf(" ") + 1).trim();
    return peer;
  }

  // The program's environment: every name goes to this peer.
  hook(env) {
    env.TLV_TEST_HOSTS = this.names.map(n => n + "=127.0.0.1:" + this.port).join(",");
    env.TLV_TEST_CA = this.ca;
  }

  // Every request received so far, oldest first.
  received() {
    try {
      return fs.readFileSync(this.record, "utf-8").split("\n").filter(Boolean).map(l => JSON.parse(l));
    } catch { return []; }
  }

  // Lets the replies marked `hold` go out: those waiting now and all later ones.
  release() {
    this.proc.stdin.write("release\n");
  }

  async close() {
    const ended = new Promise(resolve => this.proc.on("exit", resolve));
    this.proc.stdin.end();
    await ended;
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// A plain HTTP server on a loopback port: path -> {status, body}; a
// registered function (which may wait) answers computed replies.
export class FakeHttp {
  static async start() {
    const fake = new FakeHttp();
    fake.routes = new Map();
    fake.seen = [];
    fake.server = http.createServer(async (req, res) => {
      fake.seen.push(req.url);
      let route = fake.routes.get(req.url.split("?")[0]);
      if (typeof route === "function") route = await route(req);
      if (!route) { res.writeHead(404); res.end("no hay nada"); return; }
      const body = Buffer.isBuffer(route.body) ? route.body : Buffer.from(typeof route.body === "string" ? route.body : JSON.stringify(route.body));
      res.writeHead(route.status || 200, { "Content-Length": body.length });
      res.end(body);
    });
    await new Promise(resolve => fake.server.listen(0, "127.0.0.1", resolve));
    fake.port = fake.server.address().port;
    return fake;
  }
  url(p) { return "http://127.0.0.1:" + this.port + p; }
  async close() { await new Promise(resolve => this.server.close(resolve)); }
}
