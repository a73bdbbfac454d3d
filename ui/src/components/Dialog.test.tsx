import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { englishTexts } from "../test/i18n";
import { DialogFrame } from "./Dialog";

beforeAll(englishTexts);

function Opener() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open settings
      </button>
      <button type="button">Elsewhere</button>
      <DialogFrame open={open} onOpenChange={setOpen} title="A dialog">
        <input aria-label="Field" />
      </DialogFrame>
    </>
  );
}

describe("a dialog opened by state", () => {
  it("gives focus back to the control that opened it, after Escape and after its close button", async () => {
    const user = userEvent.setup({ delay: null });
    render(<Opener />);
    const opener = screen.getByRole("button", { name: "Open settings" });
    await user.click(opener);
    await screen.findByRole("dialog");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();

    await user.click(opener);
    await user.click(await screen.findByRole("button", { name: "Close" }));
    expect(opener).toHaveFocus();
  });
});
