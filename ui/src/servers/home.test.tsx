import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { Tooltip } from "radix-ui";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import type { AccountSummary, Instance } from "../lib/bridge/types";
import { HomeView, type HomeViewProps } from "../shell/views/HomeView";
import { HostFailure } from "../lib/errors/failures";
import { fakeHost, type Handler } from "../test/host";
import { englishTexts } from "../test/i18n";

vi.mock("../components/LazyBee", () => ({ LazyBee: () => null }));
beforeAll(englishTexts);
afterEach(() => setHost(null));

const server = (id: number, extra: Record<string, unknown> = {}) => ({
  id,
  slug: `s${id}`,
  name: `Server ${id}`,
  shortDescription: "Short",
  description: "",
  iconUrl: null,
  bannerUrl: null,
  address: `s${id}.example`,
  gameVersion: "1.21.4",
  loader: "fabric",
  availabilityStatus: "available",
  statusMessage: null,
  badges: [],
  showAddressCopy: false,
  canConnect: true,
  status: { online: true, players: { online: 3, max: 50 }, motd: "motd" },
  clientContent: null,
  clientProfile: null,
  ...extra,
});

const account: AccountSummary = { username: "Sara", uuid: "u", origin: "offline", server: null, expires_at: null };
const inst: Instance = { id: 1, name: "Main", game: "1.21.4", loader: "fabric", loader_version: null, dir: "Main", created_at: 1, last_played: null, icon_url: null, custom_icon_data_url: null, bound_server_key: null, bound_revision: null, memory_mb: null, jvm_args: [] };

function home(handlers: Record<string, Handler>, extra: Partial<HomeViewProps> = {}) {
  const host = fakeHost(handlers);
  const props: HomeViewProps = {
    instances: [inst],
    installed: { 1: false },
    busyInstance: null,
    disabled: false,
    accounts: [account],
    selectedAccount: account,
    selectedInstance: inst,
    modpackStatus: {},
    onSelectInstance: vi.fn(),
    onSelectAccount: vi.fn(),
    onPlay: vi.fn(),
    onCreate: vi.fn(),
    onOpenInstances: vi.fn(),
    onOpenServers: vi.fn(),
    onManageAccounts: vi.fn(),
    onConnect: vi.fn(),
    ...extra,
  };
  render(
    <Tooltip.Provider>
      <HomeView {...props} />
    </Tooltip.Provider>,
  );
  return { host, props };
}

describe("home view", () => {
  it("a server in maintenance: button disabled and labelled, the card shows its notice; two badges at most", async () => {
    home({
      launcher_public_servers: () => [
        server(1, { availabilityStatus: "maintenance", statusMessage: "Back at six", canConnect: true, status: { online: false, players: { online: 0, max: 0 } }, badges: ["recommended", "event", "featured"] }),
      ],
    });
    const card = await screen.findByTestId("public-server");
    expect(within(card).getByRole("button", { name: "Maintenance" })).toBeDisabled();
    expect(within(card).getByText("Back at six")).toBeInTheDocument();
    expect(within(card).getByText("Featured")).toBeInTheDocument();
    expect(within(card).getByText("Event")).toBeInTheDocument();
    expect(within(card).queryByText("Recommended")).toBeNull();
  });

  it("joining a public server hands its content, id and profile to the join flow", async () => {
    const content = { revision: "r", status: "ready", loader: "fabric", files: [] };
    const { props, host } = home({ launcher_public_servers: () => [server(4, { clientContent: content })] });
    fireEvent.click(within(await screen.findByTestId("public-server")).getByRole("button", { name: "Join" }));
    expect(props.onConnect).toHaveBeenCalledWith("s4.example", "1.21.4", "fabric", "Server 4", null, null, null, content, 4, null, null);
    expect(host.events().map(([n]) => n)).toContain("public_server_join_clicked");
  });

  it("live partners come first and the header says someone is live", async () => {
    home({
      launcher_partners: () => [
        { id: 1, slug: "a", name: "Ana", kind: "streamer", live: null },
        { id: 2, slug: "b", name: "Bo", kind: "youtuber", live: { platform: "twitch", status: "live", url: "https://x" } },
      ],
    });
    const bubbles = await screen.findAllByRole("button", { name: / — / });
    expect(bubbles.map((b) => b.getAttribute("aria-label"))).toEqual(["Bo — Live now", "Ana — Streamer"]);
    expect(screen.getAllByText("Live now").length).toBeGreaterThan(1);
  });

  // axe's label-content-name-mismatch: the words a control shows (its text nodes joined as they
  // stand, as axe reads them) must appear in order in its accessible name, punctuation aside. The
  // browser walk runs axe itself; jsdom lays nothing out, so axe leaves the rule undecided here.
  it.each(["en", "fa"] as const)("in %s, each partner's accessible name holds the words it shows (label-content-name-mismatch)", async (language) => {
    const { default: i18next } = await import("i18next");
    await i18next.changeLanguage(language);
    try {
      home({
        launcher_partners: () => [
          { id: 1, slug: "a", name: "Ana", kind: "streamer", live: null },
          { id: 2, slug: "b", name: "Bo Plays", kind: "both", live: { platform: "twitch", status: "live", url: "https://x" } },
        ],
      });
      const bubbles = await screen.findAllByRole("button", { name: / — / });
      expect(bubbles).toHaveLength(2);
      const words = (text: string) => text.toLowerCase().replace(/[\p{P}\p{S}\u2066-\u2069]/gu, " ").split(/\s+/).filter(Boolean);
      for (const bubble of bubbles) {
        const shown = words(bubble.textContent ?? "");
        const name = words(bubble.getAttribute("aria-label") ?? "");
        expect(shown.length).toBeGreaterThan(1);
        const at = name.findIndex((_, i) => shown.every((word, j) => name[i + j] === word));
        expect(at, `${bubble.textContent} in ${bubble.getAttribute("aria-label")}`).toBeGreaterThanOrEqual(0);
      }
    } finally {
      await i18next.changeLanguage("en");
    }
  });

  it("a partner list that fails hides its strip; the bottom bar still plays the selected instance", async () => {
    const failing = () => {
      throw new HostFailure("asking for partners: could not resolve host", { kind: "unreachable" });
    };
    const { props } = home({ launcher_partners: failing });
    await screen.findByTestId("home-bottom-bar");
    await act(async () => {});
    expect(screen.queryByText("Creators")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Install and play" }));
    expect(props.onPlay).toHaveBeenCalledWith(inst);
  });

  // A public server list that could not be read is told, in the words of its cause: out of reach
  // is "offline", anything else (a network's sign-in page) is its own sentence; a cancel is quiet.
  it.each([
    ["en", "unreachable", "asking for public servers: could not resolve host", "home.publicServersOffline", null],
    ["fa", "unreachable", "asking for public servers: could not resolve host", "home.publicServersOffline", null],
    ["fa", "timed_out", "asking for public servers: operation timed out", "home.publicServersOffline", null],
    ["en", "bad_document", "reading public servers: expected value at line 1 column 1", "home.publicServersFailed", "error.kind.badDocumentTitle"],
    ["fa", "bad_document", "reading public servers: expected value at line 1 column 1", "home.publicServersFailed", "error.kind.badDocumentTitle"],
  ] as const)("in %s, a public server list that failed as %s says %s", async (language, kind, text, line, cause) => {
    const { default: i18next } = await import("i18next");
    await i18next.changeLanguage(language);
    try {
      home({
        launcher_public_servers: () => {
          throw new HostFailure(text, { kind, subject: "https://gs.example/launcher/public-servers" });
        },
      });
      const strip = await screen.findByTestId("public-servers-unavailable");
      expect(within(strip).getByRole("heading", { name: i18next.t("home.publicServers") })).toBeInTheDocument();
      expect(strip).toHaveTextContent(i18next.t(line));
      if (cause) expect(strip).toHaveTextContent(i18next.t(cause));
      else expect(strip).not.toHaveTextContent(i18next.t("home.publicServersFailed"));
      // The cause's address and the back end's words wait under "Details".
      expect(strip.textContent).not.toMatch(/gs\.example|could not resolve|expected value/);
    } finally {
      await i18next.changeLanguage("en");
    }
  });

  it("a public server list the player's own cancel stopped shows nothing", async () => {
    home({
      launcher_public_servers: () => {
        throw new HostFailure("request cancelled", { kind: "cancelled" });
      },
    });
    await screen.findByTestId("home-bottom-bar");
    await act(async () => {});
    expect(screen.queryByText("Public servers")).toBeNull();
  });

  it.each([
    [{ instances: [], selectedInstance: null }, "Create an instance to start playing."],
    [{ accounts: [], selectedAccount: null }, "Add an account before the game can start."],
    [{ selectedAccount: null }, "Pick an account"],
  ])("hint and a disabled Play for %j", async (extra, hint) => {
    home({}, extra as Partial<HomeViewProps>);
    await act(async () => {}); // the servers strip's answers land inside act
    expect(screen.getByText(hint)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /play/i })).toBeDisabled();
  });
});
