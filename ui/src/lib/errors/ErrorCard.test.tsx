import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { englishTexts } from "../../test/i18n";
import { ErrorCard } from "./ErrorCard";

beforeAll(englishTexts);
beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("ErrorCard", () => {
  it("shows the disk-full card with its chip and no details; manage storage dismisses, then opens settings", () => {
    const order: string[] = [];
    render(<ErrorCard error="DISK_FULL:1073741824:524288000" onDismiss={() => order.push("dismiss")} onOpenSettings={() => order.push("settings")} />);
    const card = screen.getByRole("alert");
    expect(card).toHaveTextContent("Not enough disk space");
    expect(card).toHaveTextContent("500 MB / 1.0 GB");
    expect(screen.queryByRole("button", { name: "Details" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Manage storage" }));
    expect(order).toEqual(["dismiss", "settings"]);
  });

  it("a short line is the title itself with nothing else", () => {
    render(<ErrorCard error="a game is already running" />);
    expect(screen.getByRole("alert").textContent).toBe("a game is already running");
  });

  it("opens details, copies the raw text and reads Copied for 1.8 s", async () => {
    const writeText = vi.fn(async () => {});
    Object.assign(navigator, { clipboard: { writeText } });
    const text = "first line\nsecond line";
    render(<ErrorCard error={text} />);
    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    expect(screen.getByText("Technical details")).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy log" })));
    expect(writeText).toHaveBeenCalledWith(text);
    expect(screen.getByRole("button", { name: "Copied" })).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1800));
    expect(screen.getByRole("button", { name: "Copy log" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Hide details" })).toBeInTheDocument();
  });

  it("a failing clipboard leaves the button as it was", async () => {
    Object.assign(navigator, { clipboard: { writeText: vi.fn(async () => Promise.reject(new Error("denied"))) } });
    render(<ErrorCard error={"one\ntwo"} />);
    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy log" })));
    expect(screen.getByRole("button", { name: "Copy log" })).toBeInTheDocument();
  });

  it("dismisses itself after 14 s, waits while hovered, and gives the full time again after", () => {
    const onDismiss = vi.fn();
    render(<ErrorCard error="boom" onDismiss={onDismiss} />);
    act(() => vi.advanceTimersByTime(13_000));
    fireEvent.pointerEnter(screen.getByRole("alert"));
    act(() => vi.advanceTimersByTime(60_000));
    expect(onDismiss).not.toHaveBeenCalled();
    fireEvent.pointerLeave(screen.getByRole("alert"));
    act(() => vi.advanceTimersByTime(13_999));
    expect(onDismiss).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it("never leaves by itself with autoDismissMs 0, and a new text closes the details", () => {
    const onDismiss = vi.fn();
    const { rerender } = render(<ErrorCard error={"a\nb"} onDismiss={onDismiss} autoDismissMs={0} compact />);
    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    act(() => vi.advanceTimersByTime(120_000));
    expect(onDismiss).not.toHaveBeenCalled();
    rerender(<ErrorCard error={"c\nd"} onDismiss={onDismiss} autoDismissMs={0} compact />);
    expect(screen.getByRole("button", { name: "Details" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });
});
