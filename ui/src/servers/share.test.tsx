import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import { fakeHost } from "../test/host";
import { englishTexts } from "../test/i18n";
import { InstanceSharePanel } from "./InstanceSharePanel";

beforeAll(englishTexts);
afterEach(() => setHost(null));

const ready = { status: "ready", provider: "modrinth", modified: false, project_id: "proj", version_id: "ver", extra_mods: [] };
const link = (extra: Record<string, unknown> = {}) => ({
  id: 12,
  kind: "instance",
  url: "https://play.test/i/SHARE012",
  instanceName: "Pack",
  projectId: "proj",
  versionId: "ver",
  expiresAt: "2030-01-01T00:00:00Z",
  revokedAt: null,
  ...extra,
});

describe("the instance's share panel", () => {
  it("revokes the active link it found by the link's number, as a JSON integer", async () => {
    const host = fakeHost({ modpack_status: () => ready, tolva_share_links: () => [link({ id: 11, revokedAt: "2026-01-01T00:00:00Z" }), link()] });
    render(<InstanceSharePanel instance={{ id: 7, name: "Pack" }} now={() => Date.parse("2027-01-01T00:00:00Z")} />);
    await screen.findByText("https://play.test/i/SHARE012");
    expect(screen.getByRole("button", { name: "Share modpack" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Revoke" }));
    await waitFor(() => expect(host.of("tolva_revoke_share_link")).toEqual([{ id: 12 }]));
    await waitFor(() => expect(screen.queryByText("https://play.test/i/SHARE012")).toBeNull());
    expect(screen.getByRole("button", { name: "Share modpack" })).toBeEnabled();
  });

  it("creates a link, shows it and can revoke the new one", async () => {
    const host = fakeHost({ modpack_status: () => ready, tolva_share_links: () => [], tolva_create_instance_share_link: () => link({ id: 30, url: "https://play.test/i/SHARE030" }) });
    render(<InstanceSharePanel instance={{ id: 7, name: "Pack" }} />);
    fireEvent.click(await screen.findByRole("button", { name: "Share modpack" }));
    await screen.findByText("https://play.test/i/SHARE030");
    expect(host.of("tolva_create_instance_share_link")).toEqual([{ id: 7 }]);
    fireEvent.click(screen.getByRole("button", { name: "Revoke" }));
    await waitFor(() => expect(host.of("tolva_revoke_share_link")).toEqual([{ id: 30 }]));
  });

  it("offers no share button for a modified pack and says why", async () => {
    fakeHost({ modpack_status: () => ({ ...ready, modified: true }), tolva_share_links: () => [] });
    render(<InstanceSharePanel instance={{ id: 7, name: "Pack" }} />);
    await screen.findByText("Only an installed, unchanged Modrinth modpack can be shared.");
    expect(screen.queryByRole("button", { name: "Share modpack" })).toBeNull();
  });
});
