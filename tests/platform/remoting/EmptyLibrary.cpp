// A loadable library without the service entry points.
extern "C" int test_empty_library_marker()
{
    return 0;
}
