// The replies the back end pins byte for byte (tests/reply_wire_test.cpp) read as the page's
// generated reply types: every pinned reply has exactly the keys its record lists, each value of
// the listed type. The types come from replies.json, the same file replies.gen.ts is made from.
import { describe, expect, it } from "vitest";
import wireTest from "../../../../tests/reply_wire_test.cpp?raw";
import repliesText from "./replies.json?raw";
import type { AccountSummary, Instance, ModpackStatus, RecordReplies } from "./replies.gen";

type WireType = string | { [kind: string]: WireType | string[] };
interface Field {
  key: string;
  type: WireType;
  omitted?: "when_absent" | "when_empty";
}
interface Document {
  replies: Record<string, WireType>;
  records: Record<string, Field[]>;
}

const document = JSON.parse(repliesText) as Document;

/** What is wrong with `value` as a `type`, one line per fault; empty when it fits. */
export function shapeFaults(value: unknown, type: WireType, where = "reply"): string[] {
  if (typeof type === "string") {
    const fits: Record<string, (v: unknown) => boolean> = {
      string: (v) => typeof v === "string",
      boolean: (v) => typeof v === "boolean",
      integer: (v) => Number.isInteger(v),
      number: (v) => typeof v === "number",
      json: () => true,
      null: (v) => v === null,
    };
    return fits[type]?.(value) ? [] : [`${where}: ${JSON.stringify(value)} is not ${type}`];
  }
  const [kind] = Object.keys(type);
  const inner = type[kind as string];
  switch (kind) {
    case "nullable":
      return value === null ? [] : shapeFaults(value, inner as WireType, where);
    case "list":
      return Array.isArray(value) ? value.flatMap((v, i) => shapeFaults(v, inner as WireType, `${where}[${i}]`)) : [`${where} is not a list`];
    case "map":
      return value !== null && typeof value === "object" && !Array.isArray(value)
        ? Object.entries(value).flatMap(([k, v]) => shapeFaults(v, inner as WireType, `${where}.${k}`))
        : [`${where} is not a map`];
    case "enum":
      return (inner as string[]).includes(value as string) ? [] : [`${where}: ${JSON.stringify(value)} is not one of ${(inner as string[]).join(", ")}`];
    case "record":
      return recordFaults(value, inner as string, where);
    default:
      return [`${where}: unknown type ${JSON.stringify(type)}`];
  }
}

function recordFaults(value: unknown, name: string, where: string): string[] {
  const fields = document.records[name];
  if (!fields) return [`${where}: no record ${name}`];
  if (value === null || typeof value !== "object" || Array.isArray(value)) return [`${where} is not a ${name}`];
  const object = value as Record<string, unknown>;
  const known = new Set(fields.map((f) => f.key));
  const faults = Object.keys(object)
    .filter((k) => !known.has(k))
    .map((k) => `${where}.${k} is not a key of ${name}`);
  for (const field of fields) {
    if (!(field.key in object)) {
      if (!field.omitted) faults.push(`${where}.${field.key} is missing`);
      continue;
    }
    // A key left out when absent is never null when it is there.
    const type = field.omitted === "when_absent" && typeof field.type === "object" ? (field.type.nullable as WireType) : field.type;
    faults.push(...shapeFaults(object[field.key], type, `${where}.${field.key}`));
  }
  return faults;
}

// ---- reading the pinned bytes out of the C++ test -------------------------------------------
// Its wire texts are string literals (raw or escaped), named string constants and `+`; a case
// built by a helper function is not read here (the C++ test still pins it).

type Token = { kind: "text"; text: string } | { kind: "name"; text: string } | { kind: "punct"; text: string };

function unescape(body: string): string {
  const bytes: number[] = [];
  const utf8 = new TextEncoder();
  for (let i = 0; i < body.length; i++) {
    const c = body[i] as string;
    if (c !== "\\") {
      bytes.push(...utf8.encode(c));
      continue;
    }
    const next = body[++i] as string;
    if (next === "x") {
      const hex = /^[0-9a-fA-F]{1,2}/.exec(body.slice(i + 1))?.[0] ?? "";
      bytes.push(parseInt(hex, 16));
      i += hex.length;
    } else bytes.push(...utf8.encode(({ n: "\n", t: "\t", '"': '"', "\\": "\\" } as Record<string, string>)[next] ?? next));
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

function tokens(source: string): Token[] {
  const out: Token[] = [];
  let i = 0;
  while (i < source.length) {
    const rest = source.slice(i);
    const space = /^(\s+|\/\/[^\n]*)/.exec(rest);
    if (space) {
      i += space[0].length;
      continue;
    }
    if (rest.startsWith('R"(')) {
      const end = rest.indexOf(')"', 3);
      out.push({ kind: "text", text: rest.slice(3, end) });
      i += end + 2;
      continue;
    }
    const quoted = /^"((?:[^"\\]|\\.)*)"/.exec(rest);
    if (quoted) {
      out.push({ kind: "text", text: unescape(quoted[1] ?? "") });
      i += quoted[0].length;
      continue;
    }
    const name = /^[A-Za-z_][A-Za-z0-9_:]*/.exec(rest);
    if (name) {
      out.push({ kind: "name", text: name[0] });
      i += name[0].length;
      continue;
    }
    out.push({ kind: "punct", text: rest[0] as string });
    i += 1;
  }
  return out;
}

/** The text of a wire expression, or null when it calls a helper. Adjacent literals join, as in C++. */
function evaluate(expression: Token[], constants: Map<string, string>): string | null {
  let text = "";
  for (let k = 0; k < expression.length; k++) {
    const t = expression[k] as Token;
    if (t.kind === "text") text += t.text;
    else if (t.kind === "name") {
      if (expression[k + 1]?.text === "(" || !constants.has(t.text)) return null;
      text += constants.get(t.text);
    } else if (t.text !== "+") return null;
  }
  return text;
}

/** The tokens up to the next `,` `;` or closing bracket at depth 0, and where they stop. */
function until(list: Token[], from: number): [Token[], number] {
  let depth = 0;
  let k = from;
  for (; k < list.length; k++) {
    const t = (list[k] as Token).text;
    if ((list[k] as Token).kind !== "punct") continue;
    if ("({[".includes(t)) depth++;
    else if (")}]".includes(t)) {
      if (depth === 0) break;
      depth--;
    } else if ((t === "," || t === ";") && depth === 0) break;
  }
  return [list.slice(from, k), k];
}

interface Pinned {
  group: string;
  name: string;
  value: unknown;
}

function pinnedReplies(source: string): Pinned[] {
  const list = tokens(source);
  const constants = new Map<string, string>();
  const out: Pinned[] = [];
  let group = "";
  for (let k = 0; k < list.length; k++) {
    const t = list[k] as Token;
    if (t.text === "TEST" && list[k + 2]?.text === "ReplyWire") group = (list[k + 4] as Token).text;
    if (t.text === "std::string" && list[k + 1]?.kind === "name" && list[k + 2]?.text === "=") {
      const [expression, end] = until(list, k + 3);
      const text = evaluate(expression, constants);
      if (text !== null) constants.set((list[k + 1] as Token).text, text);
      k = end;
      continue;
    }
    // A case: { "name", <value>, <wire> }
    if (t.text === "{" && list[k + 1]?.kind === "text" && list[k + 2]?.text === "," && group) {
      const [, valueEnd] = until(list, k + 3);
      if (list[valueEnd]?.text !== ",") continue;
      const [wire, wireEnd] = until(list, valueEnd + 1);
      if (list[wireEnd]?.text !== "}") continue;
      const text = evaluate(wire, constants);
      if (text !== null) out.push({ group, name: (list[k + 1] as Token).text, value: JSON.parse(text) });
      k = wireEnd;
    }
  }
  return out;
}

// The record each group pins (a case of another record names it).
const GROUP_RECORD: Record<string, string | null> = {
  Instances: "Instance",
  InstanceFileEntries: "InstanceFileEntry",
  InstalledContent: "InstalledContentEntry",
  WorldSummaries: "WorldSummary",
  ContentPlans: "Version",
  ProfileSyncPlanAndResult: "ProfileSyncPlan",
  "ProfileSyncPlanAndResult/result": "ProfileSyncResult",
  SettingsReplyAndFile: "Settings",
  // An event, not a reply: typed by the page's own InstallProgress.
  InstallProgressEvents: null,
  DownloadSummaries: "AssetSyncSummary",
  AccountSummaries: "AccountSummary",
  JavaInstallations: "JavaInstallation",
  StoreStats: "StoreStats",
  ServerPresentations: "ServerPresentation",
  InstanceFit: "InstanceFitEntry",
  MakerAccountUsers: "SessionUser",
  ModpackStatuses: "ModpackStatus",
  ModpackInspections: "ModpackInspection",
  ModpackFetchSummaries: "ModpackFetchSummary",
};

const pinned = pinnedReplies(wireTest);

describe("the pinned reply bytes read as the generated reply types", () => {
  it("finds the pinned cases of every group", () => {
    const groups = new Set(pinned.map((p) => p.group));
    expect([...groups].sort()).toEqual(Object.keys(GROUP_RECORD).filter((g) => !g.includes("/")).sort());
    expect(pinned.length).toBeGreaterThan(40);
  });

  it.each(pinned.map((p) => [`${p.group}/${p.name}`, p] as const))("%s", (_label, p) => {
    const record = GROUP_RECORD[`${p.group}/${p.name}`] ?? GROUP_RECORD[p.group];
    if (record === null || record === undefined) return;
    const type: WireType = Array.isArray(p.value) ? { list: { record } } : { record };
    expect(shapeFaults(p.value, type)).toEqual([]);
  });

  // The check itself: each of these faults is found.
  it.each<[string, unknown, WireType, string]>([
    ["a missing key", { username: "A", uuid: "u", origin: "live", server: null }, { record: "AccountSummary" }, "reply.expires_at is missing"],
    ["an extra key", { title: "", iconDataUrl: null, motd: "" }, { record: "ServerPresentation" }, "reply.motd is not a key of ServerPresentation"],
    ["null where a value is required", { files: 0, bytes: 0, root: null }, { record: "StoreStats" }, "reply.root: null is not string"],
    ["a fraction for an integer", { path: "/j", major: 17.5, banner: "" }, { record: "JavaInstallation" }, "reply.major: 17.5 is not integer"],
    ["a kind outside its names", "plugin", { enum: ["mod", "shader"] }, 'reply: "plugin" is not one of mod, shader'],
  ])("finds %s", (_label, value, type, fault) => {
    expect(shapeFaults(value, type)).toContain(fault);
  });

  it("types the replies by those records", () => {
    // Compile-time: the generated reply types take the pinned records as they are.
    const pinnedOf = <T>(group: string, name: string) => (pinned.find((p) => p.group === group && p.name === name) as Pinned).value as T;
    const instances: RecordReplies["list_instances"] = pinnedOf<Instance[]>("Instances", "list");
    const account: RecordReplies["add_offline_account"] = pinnedOf<AccountSummary>("AccountSummaries", "offline");
    const status: RecordReplies["modpack_status"] = pinnedOf<ModpackStatus>("ModpackStatuses", "bare");
    expect(instances.map((i) => i.loader_version)).toEqual(["0.15.0", null]);
    expect(account.expires_at).toBeNull();
    expect(status?.provider).toBeNull();
    expect(document.replies.list_instances).toEqual({ list: { record: "Instance" } });
  });
});
