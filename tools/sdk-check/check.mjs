// Drives a running dominoes-server with the official JavaScript client SDK
// (auth, storage) and with plain fetch plus an event-stream reader for the
// realtime database REST forms. Usage: node check.mjs PORT
import { initializeApp } from "firebase/app";
import { getAuth, connectAuthEmulator, signInAnonymously, signOut, updateProfile,
         deleteUser } from "firebase/auth";
import { getStorage, connectStorageEmulator, ref, uploadBytes, uploadBytesResumable, uploadString,
         getDownloadURL, getMetadata, updateMetadata, getBytes, list, listAll,
         deleteObject } from "firebase/storage";

const port = Number(process.argv[2]);
const host = `127.0.0.1:${port}`;
const base = `http://${host}`;
let failures = 0, passes = 0;
function check(name, ok, detail = "") {
  if (ok) { passes++; console.log(`ok   ${name}`); }
  else { failures++; console.log(`FAIL ${name} ${detail}`); }
}
async function step(name, fn) {
  try { await fn(); } catch (e) { check(name, false, `${e.code || ""} ${e.message}`); }
}

const app = initializeApp({ apiKey: "local-dev-key", projectId: "dominoes-local",
                            storageBucket: "dominoes-local.appspot.com", appId: "1:1:web:1" });
const auth = getAuth(app);
connectAuthEmulator(auth, base, { disableWarnings: true });
const storage = getStorage(app);
connectStorageEmulator(storage, "127.0.0.1", port);

// A 1x1 PNG.
const png = Uint8Array.from(Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64"));

let uid = "", token = "";
await step("auth", async () => {
  const cred = await signInAnonymously(auth);
  uid = cred.user.uid;
  check("signInAnonymously gives a uid", typeof uid === "string" && uid.length > 0);
  check("user is anonymous", cred.user.isAnonymous === true);
  const first = await cred.user.getIdToken();
  token = await cred.user.getIdToken(true);
  check("getIdToken(true) refreshes", token.length > 0 && token !== "" && typeof first === "string");
  const res = await cred.user.getIdTokenResult();
  check("claims: sub is the uid", res.claims.sub === uid && res.claims.user_id === uid);
  check("claims: sign-in provider anonymous", res.signInProvider === "anonymous");
  check("claims: times parsed", !!Date.parse(res.expirationTime) && !!Date.parse(res.issuedAtTime)
        && !!Date.parse(res.authTime));
  await signOut(auth);
  check("signOut clears the user", auth.currentUser === null);
  const again = await signInAnonymously(auth);
  check("sign in again gives a new anonymous user", again.user.uid.length > 0 && again.user.uid !== uid);
  uid = again.user.uid;
  token = await again.user.getIdToken();
});

await step("database rules accept the SDK's uid", async () => {
  const own = await fetch(`${base}/db/Users/${uid}/name.json?auth=${token}`,
                          { method: "PUT", body: JSON.stringify("Игрок") });
  check("PUT Users/<uid> with SDK token", own.status === 200, own.status);
  const other = await fetch(`${base}/db/Users/someone-else/name.json?auth=${token}`,
                            { method: "PUT", body: JSON.stringify("x") });
  check("PUT Users/<other> refused", other.status === 401, other.status);
});

await step("storage", async () => {
  const pic = ref(storage, `${uid}/profile.png`);
  const up = await uploadBytes(pic, png, { contentType: "image/png" });
  check("uploadBytes (multipart)", up.metadata.fullPath === `${uid}/profile.png`
        && Number(up.metadata.size) === png.length, JSON.stringify(up.metadata));
  const task = uploadBytesResumable(ref(storage, `${uid}/big.png`), png, { contentType: "image/png" });
  const snap = await new Promise((resolve, reject) =>
    task.on("state_changed", null, reject, () => resolve(task.snapshot)));
  check("uploadBytesResumable", snap.state === "success" && snap.bytesTransferred === png.length,
        `${snap.state} ${snap.bytesTransferred}`);
  const url = await getDownloadURL(pic);
  check("getDownloadURL points at this server", url.startsWith(`${base}/v0/b/`), url);
  const got = new Uint8Array(await (await fetch(url)).arrayBuffer());
  check("download gives the same bytes", Buffer.compare(Buffer.from(got), Buffer.from(png)) === 0);
  const md = await getMetadata(pic);
  check("getMetadata", md.contentType === "image/png" && md.name === "profile.png"
        && md.bucket === "dominoes-local.appspot.com" && !!md.md5Hash, JSON.stringify(md));
  const changed = await updateMetadata(pic, { customMetadata: { seat: "2" }, cacheControl: "public, max-age=60" });
  check("updateMetadata", changed.customMetadata?.seat === "2" && changed.cacheControl === "public, max-age=60"
        && changed.metageneration === "2", JSON.stringify(changed));
  check("getBytes", Buffer.from(await getBytes(pic)).equals(Buffer.from(png)));
  await uploadString(ref(storage, `${uid}/album/s.png`), "data:image/png;base64," + Buffer.from(png).toString("base64"),
                     "data_url");
  const all = await listAll(ref(storage, uid));
  check("listAll", all.items.map((i) => i.name).join(",") === "big.png,profile.png"
        && all.prefixes.map((p) => p.fullPath).join(",") === `${uid}/album`,
        JSON.stringify([all.items.map((i) => i.fullPath), all.prefixes.map((p) => p.fullPath)]));
  const page = await list(ref(storage, uid), { maxResults: 2 });
  const rest = await list(ref(storage, uid), { maxResults: 2, pageToken: page.nextPageToken });
  check("list pages", page.items.length + page.prefixes.length === 2 && !!page.nextPageToken
        && rest.items.length + rest.prefixes.length === 1 && !rest.nextPageToken);
  const elsewhere = getStorage(app, "gs://another-bucket");
  connectStorageEmulator(elsewhere, "127.0.0.1", port);
  const up2 = await uploadBytes(ref(elsewhere, `${uid}/profile.png`), png, { contentType: "image/png" });
  check("another bucket", up2.metadata.bucket === "another-bucket");
  await deleteObject(ref(elsewhere, `${uid}/profile.png`));
  await deleteObject(ref(storage, `${uid}/album/s.png`));
  await deleteObject(pic);
  await deleteObject(ref(storage, `${uid}/big.png`));
  let gone = "";
  try { await getMetadata(pic); } catch (e) { gone = e.code; }
  check("deleted object is not found", gone === "storage/object-not-found", gone);
  let refused = "";
  try { await uploadBytes(ref(storage, `someone-else/profile.png`), png, { contentType: "image/png" }); }
  catch (e) { refused = e.code; }
  check("write outside <uid>/ is unauthorized", refused === "storage/unauthorized", refused);
});

async function rest(method, path, body, headers = {}, query = "") {
  const r = await fetch(`${base}/db/${path}.json?auth=${token}${query}`,
                        { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await r.text();
  return { status: r.status, headers: r.headers, text, json: text ? JSON.parse(text) : undefined };
}

await step("database REST", async () => {
  const p = `Users/${uid}/sdk`;
  let r = await rest("PUT", p, { a: 1, b: { c: "x" }, t: { ".sv": "timestamp" } });
  check("PUT echoes with server time", r.status === 200 && r.json.a === 1 && typeof r.json.t === "number"
        && Math.abs(r.json.t - Date.now()) < 60000, r.text);
  r = await rest("PATCH", p, { a: 2, "b/d": true });
  check("PATCH multi-path", r.status === 200 && r.json.a === 2, r.text);
  r = await rest("GET", p);
  check("GET after PATCH", r.json.a === 2 && r.json.b.c === "x" && r.json.b.d === true, r.text);
  r = await rest("PUT", `${p}/n`, { ".sv": { increment: 5 } });
  r = await rest("PUT", `${p}/n`, { ".sv": { increment: 2 } });
  check("increment adds", r.json === 7, r.text);
  r = await rest("POST", `${p}/list`, "first");
  check("POST gives a name", r.status === 200 && typeof r.json.name === "string" && r.json.name.length === 20, r.text);
  r = await rest("GET", p, undefined, {}, "&shallow=true");
  check("shallow", r.json.a === true && r.json.b === true && r.json.list === true, r.text);
  r = await rest("GET", p, undefined, { "X-Firebase-ETag": "true" });
  const etag = r.headers.get("etag");
  check("ETag header", !!etag, r.status);
  r = await rest("PUT", `${p}/a`, 3, { "if-match": "wrong" });
  check("if-match mismatch is 412", r.status === 412 && r.headers.get("etag"), r.status);
  r = await rest("PUT", p, { a: 9 }, { "if-match": etag });
  check("if-match match applies", r.status === 200, r.status);
  r = await rest("PUT", `${p}/fresh`, 1, { "if-match": "null_etag" });
  check("null_etag for an absent node", r.status === 200, r.status);
  r = await rest("PUT", `${p}/q`, 1, {}, "&print=silent");
  check("print=silent is 204", r.status === 204 && r.text === "", r.status);
  r = await rest("DELETE", p);
  check("DELETE answers null", r.status === 200 && r.json === null, r.text);
  r = await rest("GET", p);
  check("GET after DELETE is null", r.json === null, r.text);
  r = await rest("PUT", "Users/x.y", 1);
  check("bad key is 400 with error", r.status === 400 && typeof r.json.error === "string", r.text);
});

// Reads Server-Sent Events from a fetch body.
async function* events(response) {
  const decoder = new TextDecoder();
  let buf = "";
  for await (const chunk of response.body) {
    buf += decoder.decode(chunk, { stream: true });
    let i;
    while ((i = buf.indexOf("\n\n")) >= 0) {
      const block = buf.slice(0, i); buf = buf.slice(i + 2);
      const ev = { event: "message", data: "" };
      for (const line of block.split("\n")) {
        if (line.startsWith("event:")) ev.event = line.slice(6).trim();
        else if (line.startsWith("data:")) ev.data += line.slice(5).trim();
      }
      yield ev;
    }
  }
}

await step("database stream (fetch reader)", async () => {
  const p = `Users/${uid}/live`;
  await rest("PUT", p, { x: 1 });
  const ctl = new AbortController();
  const res = await fetch(`${base}/db/${p}.json?auth=${token}`,
                          { headers: { Accept: "text/event-stream" }, signal: ctl.signal });
  check("stream answers text/event-stream", res.status === 200 &&
        (res.headers.get("content-type") || "").startsWith("text/event-stream"), res.status);
  const it = events(res);
  let ev = (await it.next()).value;
  check("first event is put at /", ev.event === "put" && JSON.parse(ev.data).path === "/"
        && JSON.parse(ev.data).data.x === 1, JSON.stringify(ev));
  await rest("PUT", `${p}/y`, 2);
  ev = (await it.next()).value;
  check("put event for a child", ev.event === "put" && JSON.parse(ev.data).path === "/y"
        && JSON.parse(ev.data).data === 2, JSON.stringify(ev));
  await rest("PATCH", p, { x: 5, z: 6 });
  ev = (await it.next()).value;
  const d = ev && JSON.parse(ev.data);
  check("patch event", ev.event === "patch" && d.path === "/" && d.data.x === 5 && d.data.z === 6,
        JSON.stringify(ev));
  ctl.abort();
});

await step("database stream (eventsource package)", async () => {
  let EventSource;
  try { ({ EventSource } = await import("eventsource")); } catch { console.log("skip eventsource package"); return; }
  const p = `Users/${uid}/es`;
  await rest("PUT", p, { k: "v" });
  const seen = [];
  const es = new EventSource(`${base}/db/${p}.json?auth=${token}`);
  const done = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no events")), 10000);
    es.addEventListener("put", (e) => {
      seen.push(["put", JSON.parse(e.data)]);
      if (seen.length === 1) rest("PATCH", p, { k: "w" });
    });
    es.addEventListener("patch", (e) => {
      seen.push(["patch", JSON.parse(e.data)]); clearTimeout(timer); resolve();
    });
    es.onerror = (e) => { if (seen.length === 0) { clearTimeout(timer); reject(new Error("stream error " + (e.message || ""))); } };
  });
  await done;
  es.close();
  check("EventSource: put then patch", seen[0][0] === "put" && seen[0][1].data.k === "v"
        && seen[1][0] === "patch" && seen[1][1].data.k === "w", JSON.stringify(seen));
});

await step("CORS preflight", async () => {
  const r = await fetch(`${base}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k`, {
    method: "OPTIONS", headers: { Origin: "http://localhost:5173", "Access-Control-Request-Method": "POST",
      "Access-Control-Request-Headers": "content-type,x-client-version,x-firebase-gmpid" } });
  const allow = (r.headers.get("access-control-allow-headers") || "").toLowerCase();
  check("preflight allows the SDK's headers", r.status < 300 &&
        (allow === "*" || ["content-type", "x-client-version", "x-firebase-gmpid"].every((h) => allow.includes(h))),
        `${r.status} ${allow}`);
});

await step("account deletion", async () => {
  let code = "";
  try { await updateProfile(auth.currentUser, { displayName: "x" }); } catch (e) { code = e.code; }
  check("profile changes are refused clearly", code === "auth/operation-not-allowed", code);
  await deleteUser(auth.currentUser);
  check("deleteUser signs out", auth.currentUser === null);
});

console.log(`${passes} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
