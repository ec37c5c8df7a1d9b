// The music services of the page tests: the program's search reads the
// Openverse and Jamendo answers from files of this folder, and an imported
// song's download is its "cancion.mp3". Nothing leaves the machine.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { which } from "../tolvana.mjs";

// An Openverse result as that service answers it; class by its licence code.
export function openverseItem(id, title, license, extra = {}) {
  return {
    id: id, title: title, creator: "Autor " + id, duration: 95000, url: "https://cdn.example.org/" + id + ".mp3",
    foreign_landing_url: "https://example.org/cancion/" + id, filetype: "mp3", license: license, license_version: "4.0",
    provider: "jamendo", genres: ["rock"], tags: [{ name: "energía" }, { name: "guitarra" }], ...extra,
  };
}

export function setOpenverse(folder, results) {
  fs.writeFileSync(path.join(folder, "openverse.json"), JSON.stringify({ result_count: results.length, results: results }));
}

export function musicFake(install, results = []) {
  const folder = path.join(install.root, "musica_fake");
  fs.mkdirSync(folder, { recursive: true });
  setOpenverse(folder, results);
  fs.writeFileSync(path.join(folder, "jamendo.json"), JSON.stringify({ headers: { status: "success" }, results: [] }));
  execFileSync(which("ffmpeg"), ["-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=523:sample_rate=44100:duration=40",
    "-c:a", "libmp3lame", "-b:a", "64k", path.join(folder, "cancion.mp3")]);
  install.env.TLV_MUSICA_FAKE = folder;
  return folder;
}
