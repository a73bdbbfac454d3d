import { useState } from "react";
import { useTranslation } from "react-i18next";
import { LazyBee } from "../../components/LazyBee";
import { ViewHeader } from "./common";

/** Stands in for views that are still being built. */
export function PlaceholderView({ title, bee = false }: { title: string; bee?: boolean }) {
  const { t } = useTranslation();
  const [replay, setReplay] = useState(0);
  const still = typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-6 p-8">
      <ViewHeader title={title} />
      <div
        className="grid place-items-center gap-2 rounded-2xl border border-dashed p-12 text-muted-foreground"
        onPointerEnter={() => setReplay((r) => r + 1)}
      >
        {bee && (
          <div className="size-40">
            <LazyBee still={still} replay={replay} />
          </div>
        )}
        {t("nav.soon")}
      </div>
    </div>
  );
}
