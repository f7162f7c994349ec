// The floor for the vesk's cost: a plain GTK 3 window drawing with cairo only what the resting
// vesk shows, its breathing disc, in a transparent click-through window over the whole monitor
// like the vesk window. Its look and pace are the page's (ui/src/look.js, model.js, scene.js):
// a disc of 27 px radius at 92.7% across and 90.7% down, in the idle body colour, its radius
// varying by ±3.5% with a sine of 2 s; a 16 ms frame timer that draws only when the radius,
// in quarter pixels, has changed. It prints "start" after the warm-up, "end" after the
// measured span, then its frames over that span, and waits to be ended, as bench/vesk_scene
// does.
//
// Usage: vesk_floor WARM-UP-SECONDS MEASURED-SECONDS
#include <gtk/gtk.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#define RADIUS 27.0   // half the body's 54 px
#define BREATH 0.035  // of the radius
#define PERIOD 2.0    // seconds
#define FRAME_MS 16
#define MAX_FRAMES 100000

typedef struct {
    GtkWidget* window;
    double cx, cy;  // the disc's centre, in the window's pixels (GTK's)
    double drawn;   // the radius last asked for, in quarter pixels
    int counting;
    int frames, ticks;
    gint64 since;
    double draw_ms[MAX_FRAMES];  // each draw's time
    gint64 drawn_at[MAX_FRAMES];
} Floor;

static double quarter(double v) {
    return round(v * 4) / 4;
}

static double radius_now(void) {
    const double seconds = g_get_monotonic_time() / 1e6;
    return quarter(RADIUS * (1 + BREATH * sin(2 * G_PI * seconds / PERIOD)));
}

// Damages only the disc's square, as large as the larger of the two radii.
static void damage(Floor* floor, double r) {
    const int half = (int)ceil(r) + 2;
    gtk_widget_queue_draw_area(floor->window, (int)floor->cx - half, (int)floor->cy - half,
                               2 * half + 1, 2 * half + 1);
}

static gboolean tick(gpointer data) {
    Floor* floor = data;
    ++floor->ticks;
    const double r = radius_now();
    if (r != floor->drawn) {
        damage(floor, fmax(r, floor->drawn));
        floor->drawn = r;
    }
    return G_SOURCE_CONTINUE;
}

static gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    (void)widget;
    Floor* floor = data;
    const gint64 start = g_get_monotonic_time();
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);  // within the damaged area only
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 53 / 255.0, 74 / 255.0, 83 / 255.0);
    cairo_arc(cr, floor->cx, floor->cy, floor->drawn, 0, 2 * G_PI);
    cairo_fill(cr);
    if (floor->counting && floor->frames < MAX_FRAMES) {
        floor->draw_ms[floor->frames] = (g_get_monotonic_time() - start) / 1e3;
        floor->drawn_at[floor->frames] = start;
        ++floor->frames;
    }
    return TRUE;
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double p99(double* v, int n) {
    if (n == 0) return 0;
    qsort(v, n, sizeof *v, by_value);
    const int at = (int)(0.99 * n);
    return v[at < n ? at : n - 1];
}

static gboolean begin(gpointer data) {
    Floor* floor = data;
    floor->counting = 1;
    floor->frames = floor->ticks = 0;
    floor->since = g_get_monotonic_time();
    printf("start\n");
    fflush(stdout);
    return G_SOURCE_REMOVE;
}

static gboolean finish(gpointer data) {
    Floor* floor = data;
    const double seconds = (g_get_monotonic_time() - floor->since) / 1e6;
    floor->counting = 0;
    printf("end\n");
    fflush(stdout);
    static double gaps[MAX_FRAMES];
    for (int i = 1; i < floor->frames; ++i)
        gaps[i - 1] = (floor->drawn_at[i] - floor->drawn_at[i - 1]) / 1e3;
    const int n = floor->frames;
    printf("frames %.2f %.2f %.3f %.3f\n", n / seconds, floor->ticks / seconds,
           p99(floor->draw_ms, n), p99(gaps, n > 0 ? n - 1 : 0));
    fflush(stdout);
    // Ended by the one measuring, so that this process is not gone before its last reading.
    for (;;) pause();
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s WARM-UP MEASURED\n", argv[0]);
        return 2;
    }
    const double warm_up = atof(argv[1]), measured = atof(argv[2]);
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(NULL, NULL)) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    static Floor floor;

    // Unmanaged, like the vesk window: no frame, no focus, over the whole monitor.
    floor.window = gtk_window_new(GTK_WINDOW_POPUP);
    GdkScreen* screen = gtk_widget_get_screen(floor.window);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (!visual || !gdk_screen_is_composited(screen)) {
        fprintf(stderr, "no compositing manager\n");
        return 1;
    }
    gtk_widget_set_visual(floor.window, visual);
    gtk_widget_set_app_paintable(floor.window, TRUE);
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    gtk_window_move(GTK_WINDOW(floor.window), area.x, area.y);
    gtk_window_resize(GTK_WINDOW(floor.window), area.width, area.height);
    floor.cx = quarter(0.927 * area.width);
    floor.cy = quarter(0.907 * area.height);
    floor.drawn = radius_now();
    g_signal_connect(floor.window, "draw", G_CALLBACK(draw), &floor);
    gtk_widget_realize(floor.window);
    // The pointer passes through, as through the vesk window away from the vesk.
    cairo_region_t* none = cairo_region_create();
    gdk_window_input_shape_combine_region(gtk_widget_get_window(floor.window), none, 0, 0);
    cairo_region_destroy(none);
    gtk_widget_show(floor.window);

    g_timeout_add(FRAME_MS, tick, &floor);
    g_timeout_add((guint)(1000 * warm_up), begin, &floor);
    g_timeout_add((guint)(1000 * (warm_up + measured)), finish, &floor);
    gtk_main();
    return 0;
}
