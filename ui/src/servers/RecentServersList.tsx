// The recently joined servers with their live status, on the home and servers views.
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { Play, X } from "lucide-react";
import { Button, Spinner, Tip } from "../components/ui";
import { api } from "../lib/bridge/api";
import { formatDate, loaderName } from "../lib/format";
import { useCommandQuery } from "../lib/useCommandQuery";
import type { RecentServer } from "./joinFlow";
import { cachedStatusQuery } from "./statusCache";
import { ServerIcon, withoutFormatCodes } from "./common";

export const RECENT_SHOWN = 5;
export const STATUS_REFRESH_MS = 60_000;

export function RecentServersList({
  recent,
  busyKey,
  disabled,
  onJoin,
  onForget,
}: {
  recent: RecentServer[];
  busyKey: string | null;
  disabled: boolean;
  onJoin: (entry: RecentServer) => void;
  onForget: (key: string) => void;
}) {
  const { t, i18n } = useTranslation();
  const shown = useMemo(() => recent.slice(0, RECENT_SHOWN), [recent]);
  if (shown.length === 0) return null;
  const anyBusy = busyKey !== null;

  return (
    <section className="flex flex-col gap-3" aria-labelledby="recent-servers-heading">
      <h2 id="recent-servers-heading" className="text-lg font-semibold">
        {t("home.recentServers")}
      </h2>
      <ul className="flex flex-col divide-y divide-border/60 overflow-hidden rounded-2xl border bg-card">
        {shown.map((entry) => (
          <RecentRow
            key={entry.key}
            entry={entry}
            busy={busyKey === entry.key}
            joinDisabled={disabled || anyBusy}
            removeDisabled={anyBusy}
            date={typeof entry.joinedAt === "number" ? formatDate(entry.joinedAt, i18n.language) : ""}
            onJoin={() => onJoin(entry)}
            onForget={() => onForget(entry.key)}
          />
        ))}
      </ul>
    </section>
  );
}

function RecentRow({
  entry,
  busy,
  joinDisabled,
  removeDisabled,
  date,
  onJoin,
  onForget,
}: {
  entry: RecentServer;
  busy: boolean;
  joinDisabled: boolean;
  removeDisabled: boolean;
  date: string;
  onJoin: () => void;
  onForget: () => void;
}) {
  const { t } = useTranslation();
  // The server's own title and icon while it answers, asked again on a clock.
  const status = useCommandQuery(() => cachedStatusQuery(JSON.stringify([entry.key, entry.address]), () => api.queryRecentServer(entry.key)), [entry.key, entry.address], {
    refreshMs: STATUS_REFRESH_MS,
  });
  const answer = status.data ?? null;
  const loader = typeof entry.loader === "string" && entry.loader ? entry.loader : null;
  const game = typeof entry.gameVersion === "string" && entry.gameVersion ? entry.gameVersion : null;
  const title = answer?.title ? withoutFormatCodes(answer.title) : entry.name;
  const facts = [loader ? loaderName(loader) : null, game].filter(Boolean).join(" · ") || entry.address;
  return (
    <li className="flex items-center gap-3 px-4 py-3" data-testid="recent-server">
      <ServerIcon src={answer?.iconDataUrl ?? null} loader={loader} />
      <div className="min-w-0 flex-1">
        <p className="truncate font-medium">
          <bdi>{title}</bdi>
        </p>
        {title !== entry.name && (
          <p className="truncate text-xs text-muted-foreground">
            <bdi>{entry.name}</bdi>
          </p>
        )}
        <p className="flex items-center gap-1.5 text-xs text-muted-foreground">
          <span dir="ltr" className="truncate">
            {facts}
          </span>
          <span aria-hidden>•</span>
          <span>{date}</span>
        </p>
      </div>
      <Button size="sm" variant="primary" disabled={joinDisabled} onClick={onJoin}>
        {busy ? <Spinner /> : <Play aria-hidden className="size-3.5 fill-current" />}
        {t("servers.connect")}
      </Button>
      <Tip label={t("home.removeRecentServer", { name: entry.name })}>
        <Button size="icon-sm" variant="ghost" aria-label={t("home.removeRecentServer", { name: entry.name })} disabled={removeDisabled} onClick={onForget}>
          <X aria-hidden className="size-4" />
        </Button>
      </Tip>
    </li>
  );
}

