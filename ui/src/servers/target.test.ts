import { describe, expect, it } from "vitest";
import { cachedStatusQuery, clearStatusCache } from "./statusCache";
import { effectiveLoader, formatUptime, isVersionFree, modDisplayName, normalizeTarget, packFingerprint, publicIdFromKey, quickCreateName, shareCodeOf, type ConnectTarget } from "./target";
import { usagePercent } from "./UsageRing";

const target = (extra: Partial<ConnectTarget> = {}): ConnectTarget => ({ serverId: null, name: "S", address: "a", gameVersion: "1.21.4", loader: "fabric", client_pack: null, ...extra });

describe("target rules", () => {
  it.each([
    [{ status: "ready", loader: "forge", files: [] }, "fabric", "forge"],
    [{ status: "ready", loader: null, files: [] }, "quilt", "quilt"],
    [{ status: "none" }, "paper", null],
    [null, "neoforge", "neoforge"],
    [null, null, null],
  ])("effective loader of %j and %j is %j", (content, loader, want) => expect(effectiveLoader(loader, content as never)).toBe(want));

  it("a pack whose status is none leaves the target as it is", () => {
    const t = target({ client_pack: { status: "none", minecraft_version: "1.0" } });
    expect(normalizeTarget(t)).toBe(t);
    expect(normalizeTarget(target({ client_pack: { status: "installing", minecraft_version: "  ", loader: "" } }))).toMatchObject({ gameVersion: null, loader: null });
  });

  it("version freedom", () => {
    expect(isVersionFree(target())).toBe(true);
    expect(isVersionFree(target({ client_pack: { status: "ready" } }))).toBe(false);
    expect(isVersionFree(target({ client_content: { status: "ready", loader: "fabric" } }))).toBe(false);
    expect(isVersionFree(target({ client_content: { status: "ready", loader: "" } }))).toBe(true);
  });

  it.each([
    ["public:12", 12],
    ["public:0", null],
    ["public:-3", null],
    ["public:1x", null],
    ["server:12", null],
    [null, null],
  ])("public id of %j is %j", (key, want) => expect(publicIdFromKey(key)).toBe(want));

  it("pack fingerprints differ by release and ignore packs that are not ready", () => {
    const pack = { status: "ready", project_id: "p", version_id: "v", archive_url: "u", archive_filename: "f", archive_sha1: "s", archive_size: 1 };
    expect(packFingerprint(pack)).toBe('["modrinth","p","v","u","f","s",1]');
    expect(packFingerprint({ ...pack, version_id: "w" })).not.toBe(packFingerprint(pack));
    expect(packFingerprint({ ...pack, status: "installing" })).toBeNull();
  });

  it.each([
    ["https://tolva.app/j/AbCd_123", "AbCd_123"],
    ["tolva://j/AbCd-123?x=1", "AbCd-123"],
    ["  AbCdEfGh  ", "AbCdEfGh"],
    ["tshare_abc#frag", "tshare_abc"],
    ["code/more", "code"],
  ])("share code of %j is %j", (text, want) => expect(shareCodeOf(text)).toBe(want));

  it.each([
    ["sodium-fabric-0.6.0+mc1.21.jar", "Sodium"],
    ["fabric-api-0.100.jar", "Fabric Api 0.100"],
    ["no_more_chat-forge.JAR", "No More Chat"],
    ["betterchat-1.0.jar", "Better Chat 1.0"],
    ["-.jar", "-"],
  ])("mod name of %j is %j", (file, want) => expect(modDisplayName(file)).toBe(want));

  it.each([
    [45_000, "45s"],
    [720_000, "12m"],
    [3_725_000, "1h 2m"],
    [90_000_000, "1d 1h"],
  ])("uptime %d ms reads %j", (ms, want) => expect(formatUptime(ms)).toBe(want));

  it("quick-create names skip taken names and folders in any letter case", () => {
    const taken = [
      { name: "FABRIC 1.21.4", dir: "a" },
      { name: "other", dir: "fabric-1.21.4-2" },
    ];
    expect(quickCreateName("fabric", "1.21.4", taken)).toBe("Fabric 1.21.4 3");
    const all = Array.from({ length: 99 }, (_, n) => ({ name: n === 0 ? "Vanilla 1.0" : `Vanilla 1.0 ${n + 1}`, dir: `d${n}` }));
    expect(quickCreateName("vanilla", "1.0", all, 42)).toBe("Vanilla 1.0 42");
  });

  it.each([
    [50, 100, 50],
    [150, 100, 100],
    [5, 0, null],
    [-1, 100, null],
    [null, 100, null],
    [10, Number.NaN, null],
  ])("usage %j of %j is %j percent", (used, limit, want) => expect(usagePercent(used, limit)).toBe(want));
});

describe("status cache", () => {
  it("keeps an answer for 60 s and a failure for 15 s, and holds at most 40 keys", async () => {
    clearStatusCache();
    let now = 0;
    let calls = 0;
    const ok = () => {
      calls += 1;
      return Promise.resolve({ title: "t" });
    };
    await cachedStatusQuery("a", ok, () => now);
    now = 59_999;
    await cachedStatusQuery("a", ok, () => now);
    expect(calls).toBe(1);
    now = 60_000;
    await cachedStatusQuery("a", ok, () => now);
    expect(calls).toBe(2);

    let failures = 0;
    const bad = () => {
      failures += 1;
      return Promise.reject("down");
    };
    now = 100_000;
    expect(await cachedStatusQuery("b", bad, () => now)).toBeNull();
    now = 114_999;
    await cachedStatusQuery("b", bad, () => now);
    expect(failures).toBe(1);
    now = 115_000;
    await cachedStatusQuery("b", bad, () => now);
    expect(failures).toBe(2);

    for (let n = 0; n < 40; n += 1) await cachedStatusQuery(`k${n}`, ok, () => now);
    const before = calls;
    await cachedStatusQuery("k39", ok, () => now);
    expect(calls).toBe(before);
    await cachedStatusQuery("b", ok, () => now);
    expect(calls).toBe(before + 1);
  });
});

describe("server texts", () => {
  it.each([
    ["\u00a7aGreen \u00a7lbold\u00a7r world", "Green bold world"],
    ["\u00a7x\u00a7f\u00a7f\u00a70\u00a70\u00a70\u00a70Hex", "Hex"],
    ["A plain \u00a7", "A plain "],
    ["no codes at all", "no codes at all"],
  ])("%j shows as %j", async (text, shown) => {
    const { withoutFormatCodes } = await import("./common");
    expect(withoutFormatCodes(text)).toBe(shown);
  });
});
