# Draws requests/s against cores for the service and nginx as an SVG line
# chart. Input lines: CORES SERVICE_RPS NGINX_RPS.  awk -f plot.awk table > out.svg
function x(c) { return left + (c - 1) / (maxCores - 1 > 0 ? maxCores - 1 : 1) * width }
function y(v) { return top + height - v / maxRps * height }
{ cores[NR] = $1; service[NR] = $2; nginx[NR] = $3; n = NR
  if ($1 > maxCores) maxCores = $1
  if ($2 > maxRps) maxRps = $2
  if ($3 > maxRps) maxRps = $3 }
END {
    left = 70; top = 30; width = 460; height = 260
    step = 50000; while (maxRps / step > 8) step *= 2
    maxRps = (int(maxRps / step) + 1) * step
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"360\" font-family=\"sans-serif\" font-size=\"12\">\n"
    printf "<rect width=\"600\" height=\"360\" fill=\"white\"/>\n"
    printf "<text x=\"300\" y=\"18\" text-anchor=\"middle\">Table page, requests/s against cores</text>\n"
    for (v = 0; v <= maxRps; v += step) {
        printf "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left, y(v), left + width, y(v)
        printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%dk</text>\n", left - 6, y(v) + 4, v / 1000
    }
    for (i = 1; i <= n; i++)
        printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%d</text>\n", x(cores[i]), top + height + 18, cores[i]
    printf "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">cores</text>\n", left + width / 2, top + height + 36
    printf "<polyline fill=\"none\" stroke=\"#c0392b\" stroke-width=\"2\" points=\""
    for (i = 1; i <= n; i++) printf "%.1f,%.1f ", x(cores[i]), y(service[i])
    printf "\"/>\n<polyline fill=\"none\" stroke=\"#2c3e50\" stroke-width=\"2\" stroke-dasharray=\"6,4\" points=\""
    for (i = 1; i <= n; i++) printf "%.1f,%.1f ", x(cores[i]), y(nginx[i])
    printf "\"/>\n"
    for (i = 1; i <= n; i++) {
        printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"#c0392b\"/>\n", x(cores[i]), y(service[i])
        printf "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"#2c3e50\"/>\n", x(cores[i]), y(nginx[i])
    }
    printf "<text x=\"%d\" y=\"%d\" fill=\"#c0392b\">quelvarin-highscores</text>\n", left + 10, top + 14
    printf "<text x=\"%d\" y=\"%d\" fill=\"#2c3e50\">nginx (static copy)</text>\n", left + 10, top + 30
    printf "</svg>\n"
}
