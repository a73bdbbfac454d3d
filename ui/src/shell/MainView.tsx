// What the main window shows beside the rail: the page of the route on screen (see routes.tsx).
import { currentRoute, routeOf, type RouteContext, type View } from "./routes";

export interface MainViewProps extends RouteContext {
  view: View;
}

export function MainView(props: MainViewProps) {
  return <>{routeOf(currentRoute(props.view, props.shownInstance)).render(props)}</>;
}
