import { useTranslation } from "react-i18next";
import { directionOf } from "../i18n";

/** The writing direction of the page's language. */
export function useLanguageDirection(): "rtl" | "ltr" {
  const { i18n } = useTranslation();
  return directionOf(i18n.language || "fa");
}
