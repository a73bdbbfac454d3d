import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { Tooltip } from "radix-ui";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import type { AccountSummary, Instance } from "../lib/bridge/types";
import { HomeView, type HomeViewProps } from "../shell/views/HomeView";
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

  it("failed lists hide their strips; the bottom bar plays the selected instance", async () => {
    const failing = () => {
      throw "launcher_public_servers is not available yet";
    };
    const { props } = home({ launcher_public_servers: failing, launcher_partners: failing });
    await screen.findByTestId("home-bottom-bar");
    expect(screen.queryByText("Public servers")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Install and play" }));
    expect(props.onPlay).toHaveBeenCalledWith(inst);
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
