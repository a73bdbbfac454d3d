import i18next from "i18next";
import { initI18n } from "../i18n";

/** The real text layer, in English, for component tests. */
export async function englishTexts() {
  await initI18n(i18next, "en");
  return i18next;
}
