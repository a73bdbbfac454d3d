import { directionOf, FSI, PDI, type TextKey, type Translate } from "../i18n";
import { loaderName } from "../lib/format";

/** Why a project does not fit an instance, as the back end names it: its rule and what it names. */
export interface FitReason {
  rule: string;
  loader: string;
  game: string;
  /** The loaders that would take it (a mod for a vanilla instance). */
  loaders?: string[];
  /** The game versions it has builds for instead (at most four). */
  builds?: string[];
}

const RULES = new Set(["loader_needed", "no_mods", "shader_loader", "other_loader", "no_build", "other_games", "no_game_build"]);

/** "a, b or c" in the page's language. */
function orList(t: Translate, items: string[]): string {
  if (items.length < 2) return items[0] ?? "";
  return t("install.fit.orList", { items: items.slice(0, -1).join(t("install.fit.separator")), last: items[items.length - 1] });
}

/** The sentence of a fit reason, in the page's language. */
export function fitSentence(t: Translate, language: string, reason: FitReason): string {
  if (!RULES.has(reason.rule)) return t("install.fit.other");
  // In a right-to-left sentence each version and name is laid out on its own, so a list of them
  // keeps its order (digits and commas between them would otherwise be reordered).
  const isolated = (text: string) => (directionOf(language) === "rtl" ? `${FSI}${text}${PDI}` : text);
  const names = (reason.loaders ?? []).map((code) => isolated(loaderName(code)));
  return t(`install.fit.${reason.rule}` as TextKey, {
    loader: isolated(loaderName(reason.loader)),
    game: isolated(reason.game),
    loaders: orList(t, names),
    builds: (reason.builds ?? []).map(isolated).join(t("install.fit.separator")),
  });
}
