// A fake Gemini service for page tests: our own TLS server on 127.0.0.1
// (tlv_fake_peer) that answers every generateContent of one model with a
// fixed text and takes uploaded files, and the settings and hooks that point
// the program at it.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";

export const MODEL = "gemini-prueba";
const HOST = "generativelanguage.googleapis.com";

// With `hold`, the model's answers wait until `release()`: an analysis
// stays running as long as a test needs.
export async function fakeGemini(install, answerText, { hold = false } = {}) {
  const script = path.join(install.root, "gemini.json");
  const body = {
    candidates: [{ content: { parts: [{ text: answerText }], role: "model" } }],
    usageMetadata: { promptTokenCount: 12, totalTokenCount: 30 },
  };
  const json = [["Content-Type", "application/json; charset=UTF-8"]];
  const file = { name: "files/abc123", uri: "https://" + HOST + "/v1beta/files/abc123", state: "ACTIVE" };
  fs.writeFileSync(script, JSON.stringify({ routes: [
    { method: "POST", path: "/v1beta/models/" + MODEL + ":generateContent", status: 200, headers: json, body: JSON.stringify(body), hold: hold },
    // The resumable upload of a file the model is to hear or see.
    { method: "POST", path: "/upload/v1beta/files", status: 200,
      headers: json.concat([["X-Goog-Upload-URL", "https://" + HOST + "/upload/v1beta/files/subida"]]), body: "{}" },
    { method: "POST", path: "/upload/v1beta/files/subida", status: 200, headers: json, body: JSON.stringify({ file: file }) },
    { method: "GET", path: "/v1beta/files/abc123", status: 200, headers: json, body: JSON.stringify(file) },
    { method: "DELETE", path: "/v1beta/files/abc123", status: 200, headers: json, body: "{}" },
  ] }));
  const record = path.join(install.root, "gemini.jsonl");
  const proc = spawn(process.env.TLV_FAKE_PEER, ["--tls", "valid", "--name", HOST,
    "--script", script, "--record", record], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: proc.stdout });
  const got = {};
  for await (const line of lines) {
    const [k, v] = [line.slice(0, line.indexOf(" ")), line.slice(line.indexOf(" ") + 1)];
    got[k] = v;
    if (got.PORT && got.CA) break;
  }
  install.env.TLV_TEST_HOSTS = HOST + "=127.0.0.1:" + got.PORT;
  install.env.TLV_TEST_CA = got.CA;
  const ini = path.join(install.data, "tolvana.ini");
  const before = fs.existsSync(ini) ? fs.readFileSync(ini, "utf-8") : "";
  fs.writeFileSync(ini, before + "[ia]\r\nusar_gemini = si\r\nusar_cloudflare = no\r\nclave_gemini = AIzaPrueba0123456789\r\nmodelo = " + MODEL + "\r\n");
  return {
    requests: () => fs.existsSync(record) ? fs.readFileSync(record, "utf-8").trim().split("\n").filter(Boolean).map(l => JSON.parse(l)) : [],
    release: () => { proc.stdin.write("release\n"); },
    close: () => { proc.stdin.end(); },
  };
}
