import { fireEvent, render, screen } from "@testing-library/react";
import i18next from "i18next";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { en } from "../../i18n/locales/en";
import { fa } from "../../i18n/locales/fa";
import { englishTexts } from "../../test/i18n";
import { describeError } from "../../lib/errors/classify";
import { OfflineNotice } from "./OfflineNotice";

beforeAll(englishTexts);
afterAll(() => i18next.changeLanguage("en"));

const failure =
  "fetching the version manifest: no configured or origin source answered for https://piston-meta.mojang.com/mc/game/version_manifest_v2.json " +
  "(tried: https://piston-meta.mojang.com/mc/game/version_manifest_v2.json: Could not resolve host: piston-meta.mojang.com)";

describe("the offline notice", () => {
  it("speaks the page's language and keeps the launcher's text behind Details", async () => {
    for (const [lang, table] of [
      ["en", en],
      ["fa", fa],
    ] as const) {
      await i18next.changeLanguage(lang);
      const retry = vi.fn();
      const { unmount } = render(<OfflineNotice detail={failure} onRetry={retry} />);
      const notice = screen.getByTestId("offline-notice");
      expect(notice).toHaveTextContent(table.network.offlineTitle);
      expect(notice).toHaveTextContent(table.network.offlineBody);
      // The English, technical text is not on the page until asked for.
      expect(notice).not.toHaveTextContent("piston-meta");
      fireEvent.click(screen.getByRole("button", { name: table.network.offlineDetails }));
      expect(notice).toHaveTextContent(failure);
      fireEvent.click(screen.getByRole("button", { name: table.network.retry }));
      expect(retry).toHaveBeenCalledOnce();
      unmount();
    }
  });

  it("is what a failed version list that could not reach any source turns into", () => {
    expect(describeError(failure).kind).toBe("network");
    expect(describeError("https://resources.invalid could not be reached (Could not resolve host: resources.invalid); nothing was fetched from it").kind).toBe("network");
    expect(describeError("no versions array").kind).toBe("generic");
  });
});
