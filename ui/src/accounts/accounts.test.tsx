import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Tooltip } from "radix-ui";
import type { ReactNode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import type { AccountSummary, SessionUser } from "../lib/bridge/types";
import { englishTexts } from "../test/i18n";
import { deferred, fakeHost, type Handler } from "../test/host";
import { AccountsDialog } from "./AccountsDialog";
import { startDevicePoll } from "./devicePoll";
import { playerNameProblem } from "./names";
import { avatarLetter, MakerAccountButton, MakerSignInDialog, makerDisplayName } from "./MakerAccount";

beforeAll(englishTexts);
afterEach(() => {
  setHost(null);
  vi.useRealTimers();
});

const wrap = (node: ReactNode) => <Tooltip.Provider>{node}</Tooltip.Provider>;

const OFFLINE: AccountSummary = { username: "CalmFox42", uuid: "u1", origin: "offline", server: null, expires_at: null };
const MICROSOFT: AccountSummary = { username: "Steve", uuid: "u2", origin: "live", server: "https://api.minecraftservices.com", expires_at: 1 };

function accountsDialog(handlers: Record<string, Handler> = {}, accounts: AccountSummary[] = [MICROSOFT, OFFLINE], selected: AccountSummary | null = OFFLINE) {
  const host = fakeHost({ suggest_username: () => "BraveOtter17", ...handlers });
  const onChanged = vi.fn(async () => {});
  const onSelect = vi.fn();
  const onOpenChange = vi.fn();
  const ui = (open: boolean) => wrap(<AccountsDialog open={open} onOpenChange={onOpenChange} accounts={accounts} selected={selected} onSelect={onSelect} onChanged={onChanged} />);
  const view = render(ui(true));
  return { host, onChanged, onSelect, onOpenChange, user: userEvent.setup({ delay: null }), reopen: (open: boolean) => view.rerender(ui(open)) };
}

const rowOf = (name: string) => screen.getAllByTestId("account-row").find((r) => r.textContent?.includes(name))!;

describe("AccountsDialog", () => {
  it("marks the chosen account and offers rename only for offline accounts", () => {
    accountsDialog();
    const offline = rowOf("CalmFox42");
    const microsoft = rowOf("Steve");
    expect(offline).toHaveTextContent("Offline");
    expect(microsoft).toHaveTextContent("Microsoft account");
    expect(within(offline).getByRole("button", { name: "CA Playing with this account" })).toHaveTextContent("CA");
    expect(within(microsoft).getByRole("button", { name: "ST Play with this account" })).toHaveTextContent("ST");
    expect(within(offline).getByRole("button", { name: "Rename" })).toBeInTheDocument();
    expect(within(microsoft).queryByRole("button", { name: "Rename" })).toBeNull();
    expect(within(microsoft).getByRole("button", { name: "Forget account" })).toBeInTheDocument();
  });

  it("with no accounts says so", () => {
    accountsDialog({}, [], null);
    expect(screen.getByText("No accounts yet. Add an offline name or sign in with Microsoft.")).toBeInTheDocument();
  });

  it("selects with the avatar or the name, and forgets at once", async () => {
    const { host, onSelect, onChanged, user } = accountsDialog();
    await user.click(within(rowOf("Steve")).getByRole("button", { name: "ST Play with this account" }));
    await user.click(within(rowOf("Steve")).getByRole("button", { name: /Steve/ }));
    expect(onSelect.mock.calls).toEqual([[MICROSOFT], [MICROSOFT]]);
    await user.click(within(rowOf("Steve")).getByRole("button", { name: "Forget account" }));
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(host.of("forget_account")).toEqual([{ username: "Steve", server: "https://api.minecraftservices.com" }]);
  });

  it("adds an offline account with a suggested name, refusing a name outside the rule before asking", async () => {
    const { host, onChanged, user } = accountsDialog({
      add_offline_account: ({ playerName }) => {
        if (playerName === "Taken_1") throw "database is locked";
        return { ...OFFLINE, username: playerName };
      },
    });
    await user.click(screen.getByRole("button", { name: "Add an offline account" }));
    const field = screen.getByLabelText("Player name");
    await waitFor(() => expect(field).toHaveValue("BraveOtter17"));
    expect(field).toHaveAttribute("maxLength", "16");
    const attempts: Array<[string, string]> = [
      ["ab", "A name is 3 to 16 characters."],
      ["Zoë_1", "Only letters, numbers and underscores."],
      ["Taken_1", "database is locked"],
    ];
    for (const [name, text] of attempts) {
      await user.clear(field);
      await user.type(field, name);
      await user.click(screen.getByRole("button", { name: "Add account" }));
      expect(await screen.findByRole("alert")).toHaveTextContent(text);
      expect(screen.getByLabelText("Player name")).toBeInTheDocument();
    }
    expect(host.of("add_offline_account")).toEqual([{ playerName: "Taken_1" }]);
    await user.clear(field);
    await user.type(field, "  Builder_01 ");
    await user.click(screen.getByRole("button", { name: "Add account" }));
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    expect(host.of("add_offline_account").at(-1)).toEqual({ playerName: "Builder_01" });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Add an offline account" })).toBeInTheDocument();
  });

  it.each([
    ["ab", "accounts.nameLength"],
    ["abcdefghijklmnopq", "accounts.nameLength"],
    ["a b", "accounts.nameCharacters"],
    ["Zoë", "accounts.nameCharacters"],
    ["é", "accounts.nameLength"],
    ["a_1", null],
    ["abcdefghijklmnop", null],
  ])("the name %j is %s", (name, want) => expect(playerNameProblem(name)).toBe(want));

  it("renames in place; the confirm waits for a different name; Escape closes the editor, not the dialog", async () => {
    const { host, onChanged, onOpenChange, user } = accountsDialog({ rename_offline_account: ({ newName }) => ({ ...OFFLINE, username: newName }) });
    await user.click(within(rowOf("CalmFox42")).getByRole("button", { name: "Rename" }));
    const editor = screen.getByRole("textbox", { name: "Player name" });
    expect(editor).toHaveValue("CalmFox42");
    const confirm = screen.getAllByRole("button", { name: "Rename" }).find((b) => b.getAttribute("type") === "submit")!;
    expect(confirm).toBeDisabled();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("textbox", { name: "Player name" })).toBeNull();
    expect(onOpenChange).not.toHaveBeenCalled();
    await user.click(within(rowOf("CalmFox42")).getByRole("button", { name: "Rename" }));
    await user.clear(screen.getByRole("textbox", { name: "Player name" }));
    await user.type(screen.getByRole("textbox", { name: "Player name" }), "Builder_02{Enter}");
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(host.of("rename_offline_account")).toEqual([{ oldName: "CalmFox42", newName: "Builder_02" }]);
  });
});

describe("Microsoft sign-in attempts", () => {
  it("a signed-in account refreshes the list and becomes the chosen one", async () => {
    const { onChanged, onSelect, user } = accountsDialog({ microsoft_sign_in: () => MICROSOFT });
    await user.click(screen.getByRole("button", { name: "Sign in with Microsoft" }));
    await waitFor(() => expect(onSelect).toHaveBeenCalledWith(MICROSOFT));
    expect(onChanged.mock.invocationCallOrder[0]).toBeLessThan(onSelect.mock.invocationCallOrder[0]!);
  });

  it("shows the back end's failure text under the button", async () => {
    const { user } = accountsDialog({
      microsoft_sign_in: () => {
        throw "Microsoft sign-in timed out; try again";
      },
    });
    await user.click(screen.getByRole("button", { name: "Sign in with Microsoft" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Microsoft sign-in timed out; try again");
    expect(screen.getByRole("button", { name: "Sign in with Microsoft" })).toBeEnabled();
  });

  it("closing the dialog cancels the open attempt, whose late answer then changes nothing", async () => {
    const pending = deferred<AccountSummary>();
    const { host, onSelect, onChanged, user, reopen } = accountsDialog({ microsoft_sign_in: () => pending.promise });
    const cancelsBefore = host.of("microsoft_sign_in_cancel").length;
    await user.click(screen.getByRole("button", { name: "Sign in with Microsoft" }));
    expect(screen.getByRole("button", { name: "Waiting for sign-in…" })).toBeDisabled();
    reopen(false);
    expect(host.of("microsoft_sign_in_cancel").length).toBeGreaterThan(cancelsBefore);
    await act(async () => pending.resolve(MICROSOFT));
    reopen(true);
    expect(onSelect).not.toHaveBeenCalled();
    expect(onChanged).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Sign in with Microsoft" })).toBeEnabled();
  });

  it("Cancel while the window is awaited stops the wait and closes the window; the late answer changes nothing", async () => {
    const pending = deferred<AccountSummary>();
    const { host, onSelect, user } = accountsDialog({ microsoft_sign_in: () => pending.promise });
    expect(screen.queryByRole("button", { name: "Cancel sign-in" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "Sign in with Microsoft" }));
    const cancelsBefore = host.of("microsoft_sign_in_cancel").length;
    await user.click(screen.getByRole("button", { name: "Cancel sign-in" }));
    expect(host.of("microsoft_sign_in_cancel")).toHaveLength(cancelsBefore + 1);
    expect(screen.getByRole("button", { name: "Sign in with Microsoft" })).toBeEnabled();
    expect(screen.queryByRole("button", { name: "Cancel sign-in" })).toBeNull();
    await act(async () => pending.reject("Sign-in cancelled"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(onSelect).not.toHaveBeenCalled();
  });

  it("a closed sign-in window (the back end answers no account) ends quietly and keeps the chosen account", async () => {
    const { onSelect, onChanged, user } = accountsDialog({ microsoft_sign_in: () => null });
    await user.click(screen.getByRole("button", { name: "Sign in with Microsoft" }));
    expect(await screen.findByRole("button", { name: "Sign in with Microsoft" })).toBeEnabled();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(onSelect).not.toHaveBeenCalled();
    expect(onChanged).not.toHaveBeenCalled();
  });

  it("a second attempt wins over an abandoned first one", async () => {
    const first = deferred<AccountSummary>();
    const second = deferred<AccountSummary>();
    const answers = [first, second];
    const { onSelect, user, reopen } = accountsDialog({ microsoft_sign_in: () => answers.shift()!.promise });
    await user.click(screen.getByRole("button", { name: "Sign in with Microsoft" }));
    reopen(false);
    reopen(true);
    await user.click(screen.getByRole("button", { name: "Sign in with Microsoft" }));
    await act(async () => first.reject("Sign-in cancelled"));
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => second.resolve(MICROSOFT));
    await waitFor(() => expect(onSelect).toHaveBeenCalledWith(MICROSOFT));
  });

  it("signs in with a code: polls every 5 s until Microsoft answers complete", async () => {
    vi.useFakeTimers();
    const statuses = [{ status: "pending" }, { status: "complete", account: MICROSOFT }];
    const { host, onSelect } = accountsDialog({
      microsoft_sign_in_start: () => ({ user_code: "TLV-7Q4K", verify_url: "https://www.microsoft.com/link", expires_in_sec: 900 }),
      microsoft_sign_in_poll: () => statuses.shift(),
    });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sign in with a code instead" })));
    expect(screen.getByTestId("user-code")).toHaveTextContent("TLV-7Q4K");
    expect(host.of("open_url")).toEqual([{ url: "https://www.microsoft.com/link" }]);
    await act(async () => vi.advanceTimersByTimeAsync(4999));
    expect(host.of("microsoft_sign_in_poll")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(host.of("microsoft_sign_in_poll")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(host.of("microsoft_sign_in_poll")).toHaveLength(2);
    expect(onSelect).toHaveBeenCalledWith(MICROSOFT);
    expect(screen.queryByTestId("user-code")).toBeNull();
  });
});

describe("device sign-in pacing", () => {
  beforeEach(() => vi.useFakeTimers());

  it("doubles the wait for every slow_down and stops at a stop", async () => {
    const at: number[] = [];
    const start = Date.now();
    const steps = ["slow_down", "slow_down", "continue", "stop"] as const;
    startDevicePoll({
      intervalMs: 1000,
      deadline: start + 60_000,
      poll: async () => {
        at.push(Date.now() - start);
        return steps[at.length - 1]!;
      },
      onExpired: () => at.push(-1),
    });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(at).toEqual([1000, 3000, 7000, 11000]);
  });

  it("a code past its deadline expires at the next poll without asking", async () => {
    const poll = vi.fn(async () => "continue" as const);
    const onExpired = vi.fn();
    startDevicePoll({ intervalMs: 2000, deadline: Date.now() + 5000, poll, onExpired });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(poll).toHaveBeenCalledTimes(2);
    expect(onExpired).toHaveBeenCalledTimes(1);
  });

  it("stopping leaves no timer behind", async () => {
    const poll = vi.fn(async () => "continue" as const);
    const stop = startDevicePoll({ intervalMs: 1000, deadline: Date.now() + 60_000, poll, onExpired: vi.fn() });
    await vi.advanceTimersByTimeAsync(2500);
    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(poll).toHaveBeenCalledTimes(2);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("MakerSignInDialog", () => {
  beforeEach(() => vi.useFakeTimers());

  function dialog(answers: Array<string | (() => never)>, prompt = { user_code: "AB CD/7", verify_url: "https://account.tolva.app/device", expires_in_sec: 600, interval_sec: 2 }) {
    const host = fakeHost({
      tolva_sign_in_start: () => prompt,
      tolva_sign_in_poll: () => {
        const next = answers.shift() ?? "pending";
        return typeof next === "function" ? next() : next;
      },
    });
    const onSignedIn = vi.fn();
    const onOpenChange = vi.fn();
    const ui = (open: boolean) => wrap(<MakerSignInDialog open={open} onOpenChange={onOpenChange} onSignedIn={onSignedIn} site="account.tolva.app" />);
    const view = render(ui(true));
    return { host, onSignedIn, rerender: (open: boolean) => view.rerender(ui(open)) };
  }

  const start = () => act(async () => fireEvent.click(screen.getByRole("button", { name: "Continue in your browser" })));
  const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

  it("opens the approval page with the code, polls at the interval and signs in on approval", async () => {
    const { host, onSignedIn } = dialog(["pending", "approved"]);
    await start();
    expect(host.of("open_url")).toEqual([{ url: "https://account.tolva.app/device?code=AB%20CD%2F7" }]);
    expect(screen.getByTestId("user-code")).toHaveTextContent("AB CD/7");
    expect(screen.getByText("account.tolva.app")).toBeInTheDocument();
    await advance(1999);
    expect(host.of("tolva_sign_in_poll")).toHaveLength(0);
    await advance(1);
    await advance(2000);
    expect(host.of("tolva_sign_in_poll")).toHaveLength(2);
    expect(onSignedIn).toHaveBeenCalledTimes(1);
    expect(host.events().map(([name]) => name)).toEqual(["auth_sign_in_started", "auth_sign_in_succeeded"]);
    await advance(10_000);
    expect(host.of("tolva_sign_in_poll")).toHaveLength(2);
  });

  it("two slow_down answers make the wait four times the first interval", async () => {
    const { host } = dialog(["slow_down", "slow_down", "pending"]);
    await start();
    await advance(2000);
    await advance(4000);
    expect(host.of("tolva_sign_in_poll")).toHaveLength(2);
    await advance(7999);
    expect(host.of("tolva_sign_in_poll")).toHaveLength(2);
    await advance(1);
    expect(host.of("tolva_sign_in_poll")).toHaveLength(3);
  });

  it("a code that expires shows the expiry at the first poll after the deadline, although the service still says pending", async () => {
    const { host } = dialog([], { user_code: "X", verify_url: "https://a/d", expires_in_sec: 5, interval_sec: 2 });
    await start();
    await advance(6000);
    expect(host.of("tolva_sign_in_poll")).toHaveLength(2);
    expect(screen.getByRole("alert")).toHaveTextContent("The code expired. Start again.");
    expect(screen.getByRole("button", { name: "Continue in your browser" })).toBeInTheDocument();
    expect(host.events()).toContainEqual(["auth_sign_in_failed", { category: "cancelled" }]);
  });

  it.each([
    ["denied", "The sign-in was declined.", "other"],
    ["expired", "The code expired. Start again.", "cancelled"],
  ])("an answer %s ends the attempt with its text", async (answer, text, category) => {
    const { host } = dialog([answer]);
    await start();
    await advance(2000);
    expect(screen.getByRole("alert")).toHaveTextContent(text);
    expect(host.events()).toContainEqual(["auth_sign_in_failed", { category }]);
  });

  it("a failed poll shows its text and ends the attempt", async () => {
    const { host } = dialog([
      () => {
        throw "tolva-auth returned 500";
      },
    ]);
    await start();
    await advance(2000);
    expect(screen.getByRole("alert")).toHaveTextContent("tolva-auth returned 500");
    await advance(10_000);
    expect(host.of("tolva_sign_in_poll")).toHaveLength(1);
  });

  it("closing while waiting stops polling at once and cancels the sign-in", async () => {
    const { host, rerender } = dialog([]);
    await start();
    await advance(2000);
    const cancels = host.of("tolva_sign_in_cancel").length;
    rerender(false);
    expect(host.of("tolva_sign_in_cancel").length).toBe(cancels + 1);
    await advance(20_000);
    expect(host.of("tolva_sign_in_poll")).toHaveLength(1);
  });

  it("a failed start shows its text", async () => {
    fakeHost({
      tolva_sign_in_start: () => {
        throw "tolva-auth refused to start sign-in (503)";
      },
    });
    render(wrap(<MakerSignInDialog open onOpenChange={vi.fn()} onSignedIn={vi.fn()} site="s" />));
    await start();
    expect(screen.getByRole("alert")).toHaveTextContent("tolva-auth refused to start sign-in (503)");
  });
});

describe("MakerAccountButton", () => {
  it.each([
    [{ user_id: "1", name: "  sara ", email: "s@x.io" }, "sara", "S"],
    [{ user_id: "1", name: null, email: "mail@x.io" }, "mail@x.io", "M"],
    [{ user_id: "1", name: "ژاله", email: null }, "ژاله", "ژ"],
    [{ user_id: "1", name: "42", email: null }, "42", null],
    [{ user_id: "1", name: null, email: null }, "Tolva account", "T"],
  ])("%j is shown as %s with the letter %s", (user, name, letter) => {
    const shown = makerDisplayName(user as SessionUser, "Tolva account");
    expect(shown).toBe(name);
    expect(avatarLetter(shown)).toBe(letter);
  });

  it("signed in: the popover names the account, the e-mail only under a name; signing out reloads even when it fails", async () => {
    const host = fakeHost({
      tolva_sign_out: () => {
        throw "network down";
      },
    });
    const onChanged = vi.fn();
    const user = userEvent.setup({ delay: null });
    const ui = (account: SessionUser) => wrap(<MakerAccountButton account={account} signingIn={false} onSigningInChange={vi.fn()} onChanged={onChanged} />);
    const view = render(ui({ user_id: "1", name: null, email: "mail@x.io" }));
    await user.click(screen.getByRole("button", { name: "Tolva account" }));
    expect(screen.getByTestId("maker-name")).toHaveTextContent("mail@x.io");
    expect(screen.getAllByText("mail@x.io")).toHaveLength(1);
    view.rerender(ui({ user_id: "1", name: "Sara", email: "mail@x.io" }));
    expect(screen.getByText("mail@x.io")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Sign out" }));
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    expect(host.of("tolva_sign_out")).toHaveLength(1);
    expect(host.events()).toEqual([]);
  });

  it("signed out: the button opens the sign-in dialog", async () => {
    fakeHost();
    const onSigningInChange = vi.fn();
    render(wrap(<MakerAccountButton account={null} signingIn={false} onSigningInChange={onSigningInChange} onChanged={vi.fn()} />));
    fireEvent.click(screen.getByRole("button", { name: "Sign in to Tolva" }));
    expect(onSigningInChange).toHaveBeenCalledWith(true);
  });
});
