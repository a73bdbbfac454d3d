import "vite/modulepreload-polyfill";
import { useEffect, useRef } from "react";
import lottie, { type AnimationItem } from "lottie-web/build/player/lottie_light";
import { beeAnimation } from "./bee";

/** Loaded on demand: the player is most of its size. `replay` plays it again from the start. */
export default function BeeAnimation({ still, replay }: { still: boolean; replay: number }) {
  const box = useRef<HTMLDivElement>(null);
  const item = useRef<AnimationItem | null>(null);
  const playing = useRef(false);

  useEffect(() => {
    if (!box.current) return;
    const animation = lottie.loadAnimation({
      container: box.current,
      renderer: "svg",
      loop: false,
      autoplay: false,
      animationData: structuredClone(beeAnimation),
    });
    item.current = animation;
    const done = () => {
      playing.current = false;
    };
    animation.addEventListener("complete", done);
    if (!still) {
      playing.current = true;
      animation.play();
    } else {
      animation.goToAndStop(animation.totalFrames - 1, true);
    }
    return () => {
      animation.removeEventListener("complete", done);
      animation.destroy();
      item.current = null;
    };
    // The animation is built once; `still` at mount decides whether it starts by itself.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const animation = item.current;
    if (!animation || still || replay === 0 || playing.current) return;
    playing.current = true;
    animation.goToAndPlay(0, true);
  }, [replay, still]);

  return <div ref={box} aria-hidden className="size-full" />;
}
