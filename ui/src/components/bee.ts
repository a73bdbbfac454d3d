// The "bee1" animation: a bee that flies in, hovers and settles, 3 s at 60 fps on a 512 x 512 canvas.
// Built as Lottie data (format 5.5.2) so the player draws it as SVG.

type Vec = number[];
const still = (k: number | Vec) => ({ a: 0, k });
const ease = (n: number) => ({ i: { x: Array(n).fill(0.45), y: Array(n).fill(1) }, o: { x: Array(n).fill(0.55), y: Array(n).fill(0) } });
function moving(frames: Array<[number, Vec]>) {
  return {
    a: 1,
    k: frames.map(([t, s], index) => (index === frames.length - 1 ? { t, s } : { t, s, ...ease(s.length) })),
  };
}
const rgba = (hex: string, a = 1) => [parseInt(hex.slice(1, 3), 16) / 255, parseInt(hex.slice(3, 5), 16) / 255, parseInt(hex.slice(5, 7), 16) / 255, a];
const transform = (p: Vec = [0, 0]) => ({ ty: "tr", p: still(p), a: still([0, 0]), s: still([100, 100]), r: still(0), o: still(100) });
const ellipse = (p: Vec, s: Vec, color: string, alpha = 1) => ({
  ty: "gr",
  it: [{ ty: "el", p: still(p), s: still(s) }, { ty: "fl", c: still(rgba(color, alpha)), o: still(100) }, transform()],
});
const rect = (p: Vec, s: Vec, color: string, r = 0) => ({
  ty: "gr",
  it: [{ ty: "rc", p: still(p), s: still(s), r: still(r) }, { ty: "fl", c: still(rgba(color)), o: still(100) }, transform()],
});

function layer(ind: number, nm: string, shapes: unknown[], ks: Record<string, unknown>, parent?: number) {
  return {
    ddd: 0,
    ind,
    ty: 4,
    nm,
    sr: 1,
    ks: { o: still(100), r: still(0), p: still([0, 0, 0]), a: still([0, 0, 0]), s: still([100, 100, 100]), ...ks },
    ao: 0,
    shapes,
    ip: 0,
    op: 180,
    st: 0,
    bm: 0,
    ...(parent ? { parent } : {}),
  };
}

const flap: Array<[number, Vec]> = [];
for (let t = 0; t <= 180; t += 5) flap.push([t, [100, t % 10 === 0 ? 100 : 35, 100]]);

export const beeAnimation = {
  v: "5.5.2",
  fr: 60,
  ip: 0,
  op: 180,
  w: 512,
  h: 512,
  nm: "bee1",
  ddd: 0,
  assets: [],
  layers: [
    layer(3, "wing-front", [ellipse([0, 0], [96, 64], "#EAF6FF", 0.85)], { a: still([0, 32, 0]), p: still([18, -40, 0]), r: still(-20), s: moving(flap) }, 1),
    layer(4, "wing-back", [ellipse([0, 0], [84, 56], "#D5EBFF", 0.7)], { a: still([0, 28, 0]), p: still([-16, -36, 0]), r: still(15), s: moving(flap) }, 1),
    layer(
      2,
      "body",
      [
        ellipse([62, -6], [18, 18], "#2A1E0E"),
        rect([22, 0], [18, 92], "#2A1E0E", 6),
        rect([-18, 0], [18, 104], "#2A1E0E", 6),
        ellipse([0, 0], [170, 118], "#F5C542"),
        ellipse([-92, 4], [26, 16], "#2A1E0E"),
      ],
      {},
      1,
    ),
    {
      ddd: 0,
      ind: 1,
      ty: 3,
      nm: "flight",
      sr: 1,
      ks: {
        o: still(100),
        r: moving([
          [0, [-18]],
          [70, [8]],
          [120, [-4]],
          [180, [0]],
        ]),
        p: moving([
          [0, [-90, 330, 0]],
          [70, [250, 200, 0]],
          [110, [290, 250, 0]],
          [150, [250, 228, 0]],
          [180, [256, 240, 0]],
        ]),
        a: still([0, 0, 0]),
        s: still([100, 100, 100]),
      },
      ao: 0,
      ip: 0,
      op: 180,
      st: 0,
      bm: 0,
    },
  ],
};
