// voxelbench-bench: the headless culling workload (being written).
int main()
{
    return 2;
}
