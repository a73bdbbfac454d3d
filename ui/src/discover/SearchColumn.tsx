// The result column of a catalogue search, as Discover and an instance's content browser show it:
// the search box, sort and page size, the pager, and the hits of the newest search.
import { useState, type ReactNode, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { Search } from "lucide-react";
import { ErrorLine, Input } from "../components/ui";
import { isOffline } from "../lib/errors/classify";
import type { CommandQuery } from "../lib/useCommandQuery";
import { Footer, Loading, PageSizeMenu, Pager, ResultRow, SortMenu, Unreachable } from "./parts";
import type { SearchHit, SearchResponse } from "./types";

export interface SearchColumnProps {
  columnRef: RefObject<HTMLDivElement | null>;
  search: CommandQuery<unknown>;
  query: string;
  onQuery: (query: string) => void;
  /** The search box's placeholder and name. */
  searchLabel: string;
  sort: string;
  onSort: (sort: string) => void;
  pageSize: number;
  onPageSize: (size: number) => void;
  page: number;
  onPage: (page: number) => void;
  /** Beside the sort and page size menus: the filters' badges or a way to clear them. */
  tools?: ReactNode;
  /** Above the results: what the last install did. */
  notice?: ReactNode;
  /** Without a connection: what can still be done. */
  offlineHint: string;
  emptyText: string;
  /** The hits to show of a page of results (all of them unless some are hidden). */
  shownOf?: (hits: SearchHit[]) => SearchHit[];
  onOpen: (hit: SearchHit) => void;
  action: (hit: SearchHit) => ReactNode;
}

export function SearchColumn(props: SearchColumnProps) {
  const { t } = useTranslation();
  const { search, pageSize, page, onPage } = props;
  const reply = (search.data ?? {}) as Partial<SearchResponse>;
  const hits: SearchHit[] = Array.isArray(reply.hits) ? reply.hits : [];
  const rows = props.shownOf ? props.shownOf(hits) : hits;
  // The pager keeps the last count while the next page loads; a failure shows none.
  const [total, setTotal] = useState(0);
  const replyTotal = search.data !== undefined ? (typeof reply.total_hits === "number" ? reply.total_hits : 0) : search.error !== null ? 0 : null;
  if (replyTotal !== null && replyTotal !== total) setTotal(replyTotal);

  return (
    <div className="min-w-0 flex-1 space-y-4" ref={props.columnRef}>
      <div className="relative">
        <Search aria-hidden className="pointer-events-none absolute start-3 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
        <Input
          autoFocus
          value={props.query}
          onChange={(e) => props.onQuery(e.target.value)}
          placeholder={props.searchLabel}
          aria-label={props.searchLabel}
          className="h-10 ps-9"
        />
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <SortMenu value={props.sort} onChange={props.onSort} />
        <PageSizeMenu value={pageSize} onChange={props.onPageSize} />
        {props.tools}
        <div className="ms-auto">
          <Pager page={page} total={total} pageSize={pageSize} onPage={onPage} />
        </div>
      </div>
      {props.notice}
      {search.loading ? (
        <Loading text={t("discover.searching")} />
      ) : search.error !== null && !isOffline(search.error) ? (
        // A failure other than the connection's (a network's sign-in page, Modrinth's refusal)
        // says what it is, with a way to ask again.
        <ErrorLine text={search.error} onRetry={search.reload} className="mx-auto my-10 max-w-lg" />
      ) : search.error !== null ? (
        <Unreachable hint={props.offlineHint} />
      ) : rows.length === 0 ? (
        <p className="py-16 text-center text-sm text-muted-foreground">{props.emptyText}</p>
      ) : (
        <>
          <ul className="space-y-3">
            {rows.map((hit) => (
              <ResultRow key={hit.project_id} hit={hit} onOpen={() => props.onOpen(hit)} action={props.action(hit)} />
            ))}
          </ul>
          {total > pageSize && <Footer page={page} pageSize={pageSize} shown={rows.length} total={total} onPage={onPage} />}
        </>
      )}
    </div>
  );
}
